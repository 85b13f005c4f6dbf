// knobs serve on loopback, the default board (reported, not asserted): the time a request of
// /metrics and /api/sensors takes (the median and 99th percentile over keep-alive requests; this
// is the round trip, so the server's own share is less), the size of both answers, the sampling
// thread's CPU at 1000 ms, and how late the samples reach stream clients while 100 clients poll
// every 100 ms beside 10 stream clients.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::filesystem::path BinaryFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// A knobs serve process on a free port, stopped when this goes away.
class Server {
public:
    explicit Server(const std::vector<std::string>& options) {
        out_ = std::filesystem::temp_directory_path() /
               ("serve_bench." + std::to_string(getpid()) + ".out");
        std::vector<std::string> argv = {(BinaryFolder() / "knobs").string(), "serve", "--listen",
                                         "127.0.0.1:0"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> args;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        unsetenv("VBOARD_PROFILE");
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        const std::regex serving("serving http://127\\.0\\.0\\.1:([0-9]+)/");
        for (auto until = Clock::now() + 20s; pid_ != 0 && Clock::now() < until;) {
            std::ifstream in(out_);
            std::stringstream text;
            text << in.rdbuf();
            std::smatch match;
            const std::string s = text.str();
            if (std::regex_search(s, match, serving)) {
                port_ = uint16_t(std::stoi(match[1]));
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~Server() {
        if (pid_ != 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove(out_, ignored);
    }
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    uint16_t port_ = 0;
    std::filesystem::path out_;
};

http::request<http::empty_body> Request(const std::string& target, uint16_t port) {
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    return request;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[size_t(p * double(values.size() - 1))];
}

// Keep-alive GETs of one path, one at a time.
void RequestTime(benchmark::State& state, const char* target) {
    Server server({});
    if (server.Port() == 0) {
        state.SkipWithError("knobs serve did not start");
        return;
    }
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
    const auto request = Request(target, server.Port());
    beast::flat_buffer buffer;
    std::vector<double> micros;
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) {
            const auto start = Clock::now();
            http::write(stream, request);
            http::response<http::string_body> response;
            http::read(stream, buffer, response);
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            bytes = response.body().size();
            if (response.result_int() != 200) {
                state.SkipWithError("not answered 200");
                return;
            }
        }
    }
    state.counters["median_us"] = Percentile(micros, 0.5);
    state.counters["p99_us"] = Percentile(micros, 0.99);
    state.counters["body_bytes"] = double(bytes);
}

// CPU seconds the process used so far (user and system), from /proc.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {  // utime, stime
            ticks += std::stod(field);
        }
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

void SamplingCpu(benchmark::State& state) {
    Server server({"--interval", "1000"});
    if (server.Port() == 0) {
        state.SkipWithError("knobs serve did not start");
        return;
    }
    std::this_thread::sleep_for(1500ms);  // past the start and the first reads
    double percent = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds(server.Pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(10s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        percent = 100.0 * (ProcessCpuSeconds(server.Pid()) - before) / seconds;
    }
    state.counters["cpu_percent_of_a_core"] = percent;
}

// 100 clients poll /api/sensors every 100 ms, 10 clients take the stream; each stream event's
// arrival is compared with the schedule the first event set (interval 200 ms, 8 s).
void LoadSampleDelay(benchmark::State& state) {
    constexpr int kPollers = 100;
    constexpr int kStreams = 10;
    constexpr auto kInterval = 200ms;
    Server server({"--interval", "200"});
    if (server.Port() == 0) {
        state.SkipWithError("knobs serve did not start");
        return;
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.Port());
    double worstMs = 0;
    size_t answered = 0, failed = 0, events = 0;
    for (auto _ : state) {
        asio::io_context io;
        const auto until = Clock::now() + 8s;
        struct Poller {
            beast::tcp_stream stream;
            asio::steady_timer timer;
            beast::flat_buffer buffer;
            http::response<http::string_body> response;
            http::request<http::empty_body> request;
            Poller(asio::io_context& io) : stream(io), timer(io) {}
        };
        std::vector<std::unique_ptr<Poller>> pollers;
        std::function<void(Poller&)> poll = [&](Poller& p) {
            if (Clock::now() > until) {
                return;
            }
            p.timer.expires_after(100ms);
            p.timer.async_wait([&, pp = &p](beast::error_code) {
                http::async_write(pp->stream, pp->request, [&, pp](beast::error_code ec, size_t) {
                    if (ec) {
                        ++failed;
                        return;
                    }
                    pp->response = {};
                    http::async_read(
                        pp->stream, pp->buffer, pp->response, [&, pp](beast::error_code e, size_t) {
                            (e || pp->response.result_int() != 200) ? ++failed : ++answered;
                            if (!e) {
                                poll(*pp);
                            }
                        });
                });
            });
        };
        for (int i = 0; i < kPollers; ++i) {
            pollers.push_back(std::make_unique<Poller>(io));
            pollers.back()->stream.connect(endpoint);
            pollers.back()->request = Request("/api/sensors", server.Port());
            poll(*pollers.back());
        }
        struct Streamer {
            tcp::socket socket;
            std::string data;
            std::vector<Clock::time_point> arrivals;
            Streamer(asio::io_context& io) : socket(io) {}
        };
        std::vector<std::unique_ptr<Streamer>> streamers;
        std::function<void(Streamer&)> read = [&](Streamer& s) {
            asio::async_read_until(s.socket, asio::dynamic_buffer(s.data), "\n\n",
                                   [&, ps = &s](beast::error_code ec, size_t n) {
                                       if (ec || Clock::now() > until) {
                                           return;
                                       }
                                       // The first chunk holds the answer's header as well.
                                       if (ps->data.rfind("HTTP/", 0) != 0) {
                                           ps->arrivals.push_back(Clock::now());
                                       }
                                       ps->data.erase(0, n);
                                       read(*ps);
                                   });
        };
        const std::string streamRequest =
            "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
            "\r\n\r\n";
        for (int i = 0; i < kStreams; ++i) {
            streamers.push_back(std::make_unique<Streamer>(io));
            streamers.back()->socket.connect(endpoint);
            asio::write(streamers.back()->socket, asio::buffer(streamRequest));
            read(*streamers.back());
        }
        asio::steady_timer end(io);
        end.expires_at(until + 300ms);
        end.async_wait([&](beast::error_code) { io.stop(); });
        io.run();
        for (const auto& s : streamers) {
            // The first event is the last sample before the client came; the schedule starts
            // at the second.
            for (size_t k = 2; k < s->arrivals.size(); ++k) {
                const auto expected = s->arrivals[1] + (k - 1) * kInterval;
                worstMs = std::max(
                    worstMs,
                    std::chrono::duration<double, std::milli>(s->arrivals[k] - expected).count());
            }
            events += s->arrivals.size();
        }
    }
    state.counters["worst_sample_delay_ms"] = worstMs;
    state.counters["poll_answers"] = double(answered);
    state.counters["poll_failures"] = double(failed);
    state.counters["stream_events"] = double(events);
}

BENCHMARK_CAPTURE(RequestTime, metrics, "/metrics")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RequestTime, sensors, "/api/sensors")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SamplingCpu)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadSampleDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
