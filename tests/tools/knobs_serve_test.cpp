// knobs serve end to end: the program on the virtual board, a free loopback port each, and a
// Beast client. Every endpoint, the refusals of writes, Host and Origin, each bound, the stream,
// the token file, the metrics format and a stop during a set.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include "tests/support/program_run.h"

// Server copies this list, less some names, into the environment of the process it starts.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* kFastBoot = "0x10080003";  // a setup option: 0 Disabled, 1 Auto

// A plain copy of an answer, independent of the parser that read it. A status of 0 means no answer
// was read, which matches no status a test expects.
struct Reply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // Parsing without exceptions turns a malformed body into a discarded value. ExpectError can
    // then report it through is_object with the body's text, where a throw would end the test.
    Json json() const { return Json::parse(body, nullptr, false); }
    // Give the name in lower case, as ToReply stores it. An absent header and an empty one both
    // read as "", which is how the tests state that a header must not be there.
    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // above 127 can be.
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// One knobs serve process, stopped with SIGTERM when it goes away.
class Server {
public:
    // Blocks until the server prints its address, ends, or 20 seconds pass. A caller tells the
    // cases apart by Port and Exit: a port of 0 means nothing is listening. An early end is not
    // reported as a failure here, since a test may expect the program to refuse its options. That
    // is why each test that needs a server asserts the port first.
    Server(const fs::path& dir, std::vector<std::string> args,
           const std::vector<std::string>& env = {})
        : dir_(dir) {
        std::vector<std::string> argv = {KNOBS_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment;
        // Board, knobs and locale settings of the calling shell are dropped so they can't change
        // an answer. Those a test wants are passed in env and added after this loop, as the German
        // locale is.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string text = *e;
            if (text.rfind("VBOARD_", 0) != 0 && text.rfind("KNOBS_", 0) != 0 &&
                text.rfind("LC_", 0) != 0 && text.rfind("LANG", 0) != 0) {
                environment.push_back(text);
            }
        }
        // The state folder lies inside the test's own folder, so a token file made by default ends
        // up in dir/state and not in the user's home.
        environment.push_back("KNOBS_STATE_DIR=" + (dir / "state").string());
        environment.insert(environment.end(), env.begin(), env.end());
        // These arrays hold pointers into the strings of argv and environment, so neither vector
        // may change from here until the spawn. Both arrays have to end in a null pointer.
        std::vector<char*> argp, envp;
        for (auto& a : argv) {
            argp.push_back(a.data());
        }
        argp.push_back(nullptr);
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const std::string out = (dir / "serve.out").string();
        const std::string err = (dir / "serve.err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncating matters when several servers run one after another in the same folder.
        // Otherwise the loop below could match the serving line of the previous one and return its
        // dead port. Two servers alive at once need separate folders, see Folder.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const int spawned =
            posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The pid is set back to 0 because its value is not defined after a failed spawn, and Stop
        // must not signal it.
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << KNOBS_BINARY;
            pid_ = 0;
            return;
        }
        // The program says where it listens once it takes requests.
        const std::regex serving("serving http://127\\.0\\.0\\.1:([0-9]+)/");
        for (auto until = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < until;) {
            std::smatch match;
            const std::string text = Out();
            if (std::regex_search(text, match, serving)) {
                port_ = uint16_t(std::stoi(match[1]));
                return;
            }
            int status = 0;
            // A process that ended is reaped here, so its pid must be forgotten: the system may
            // give it to another process. Death by a signal is stored as 128 plus its number, so
            // SIGKILL (9) gives 137.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = 0;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        // The pid stays set after this timeout, so the destructor still stops the process.
        ADD_FAILURE() << "knobs serve did not start: " << Err();
    }
    ~Server() { Stop(); }

    uint16_t Port() const { return port_; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Out() const { return testsupport::ReadTextFile(dir_ / "serve.out"); }
    std::string Err() const { return testsupport::ReadTextFile(dir_ / "serve.err"); }
    // The exit code of a server that ended (or was stopped).
    std::optional<int> Exit() const { return exit_; }
    // Sends the signal without waiting, which lets a test go on reading an answer while the server
    // shuts down. The check of the pid matters because kill with pid 0 would signal the whole
    // process group, the test included.
    void Signal(int signal) const {
        if (pid_ != 0) {
            kill(pid_, signal);
        }
    }

    // SIGTERM, then the exit code (within the bound, else killed).
    int Stop(std::chrono::milliseconds bound = 10s) {
        if (pid_ == 0) {
            return exit_.value_or(-1);
        }
        kill(pid_, SIGTERM);
        int status = 0;
        for (auto until = std::chrono::steady_clock::now() + bound;;) {
            // Polled without blocking so that the bound can be enforced; a plain waitpid would
            // hang along with a server that ignores the signal.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "knobs serve did not stop within the bound";
                kill(pid_, SIGKILL);
                // This wait may block, since SIGKILL can't be ignored. It reaps the process and
                // fills in the status used below, which then gives 137.
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        pid_ = 0;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *exit_;
    }

private:
    fs::path dir_;
    pid_t pid_ = 0;
    uint16_t port_ = 0;
    std::optional<int> exit_;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// A connection of the client; requests on it keep it alive.
class Client {
public:
    // Connecting throws on failure, which gtest reports as a failed test, so a constructed Client
    // is a connected one.
    explicit Client(uint16_t port) : stream_(io_) {
        stream_.expires_after(10s);
        stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        host_ = "127.0.0.1:" + std::to_string(port);
    }

    // Sends one HTTP/1.1 request and reads the whole answer. Don't use it for a stream, whose body
    // has no end, nor where something must happen between the request and its answer; those tests
    // write the request themselves.
    Reply Send(http::verb method, const std::string& target, const std::string& body = "",
               const Fields& fields = {}, bool withHost = true) {
        http::request<http::string_body> request(method, target, 11);
        if (withHost) {
            request.set(http::field::host, host_);
        }
        // Fields are set, not appended, so one given here replaces a field of the same name, Host
        // included.
        for (const auto& [name, value] : fields) {
            request.set(name, value);
        }
        // A POST goes through prepare_payload even with an empty body, so it states a
        // Content-Length of 0. Other methods get a length only when they carry a body.
        if (!body.empty() || method == http::verb::post) {
            request.body() = body;
            request.prepare_payload();
        }
        stream_.expires_after(10s);
        http::write(stream_, request);
        return Read();
    }

    // Can be called without a request, for a server that answers as soon as it accepts. Bytes
    // beyond this answer stay in buffer_ for the next read on the connection.
    Reply Read() {
        http::response_parser<http::string_body> parser;
        parser.body_limit(16 * 1024 * 1024);
        beast::error_code ec;
        http::read(stream_, buffer_, parser, ec);
        // The failure is recorded and an empty Reply returned, so a loop over cases goes on and
        // its own check names the case.
        if (ec) {
            ADD_FAILURE() << "no answer: " << ec.message();
            return {};
        }
        return ToReply(parser.get());
    }

    // The answer's header only (a stream), then its events one at a time.
    Reply ReadHeader() {
        header_.emplace();
        header_->body_limit(boost::none);
        stream_.expires_after(10s);
        http::read_header(stream_, buffer_, *header_);
        return ToReply(header_->get());
    }
    // Call StartEvents first. Events are taken from the socket as plain bytes, without HTTP
    // decoding, so chunk sizes between them would show up in the text and fail a test that looks
    // for the leading field name.
    std::string NextEvent() {
        stream_.expires_after(10s);
        // The count runs through the blank line, but raw_ may already hold more. With "data: a", a
        // blank line and "data: b" in it, n is 9: those 9 bytes are returned and "data: b" waits
        // for the next call.
        const size_t n = asio::read_until(stream_, asio::dynamic_buffer(raw_), "\n\n");
        std::string event = raw_.substr(0, n);
        raw_.erase(0, n);
        return event;
    }
    // Call once, after ReadHeader and before the first NextEvent. Without it, an event that
    // arrived together with the header would be lost, because NextEvent looks only in raw_ and the
    // socket.
    void StartEvents() {
        // What the header read already took from the socket belongs to the events.
        raw_ = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
    }

    // Whether the server closed the connection within `bound`, writing nothing more.
    bool ClosedWithin(std::chrono::milliseconds bound, std::string* seen = nullptr) {
        stream_.expires_after(bound);
        char byte[4096];
        beast::error_code ec;
        for (;;) {
            const size_t n = stream_.read_some(asio::buffer(byte), ec);
            if (seen) {
                seen->append(byte, n);
            }
            if (ec) {
                return ec == asio::error::eof || ec == asio::error::connection_reset;
            }
        }
    }

    beast::tcp_stream& Stream() { return stream_; }

private:
    template <typename Message>
    static Reply ToReply(const Message& message) {
        Reply reply;
        reply.status = message.result_int();
        for (const auto& field : message) {
            // Names are stored in lower case because HTTP doesn't distinguish case in them. If a
            // name occurs twice, the last value wins.
            reply.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
        }
        // A header read on its own uses an empty body type with no text to copy, so its Reply has
        // an empty body.
        if constexpr (std::is_same_v<typename Message::body_type, http::string_body>) {
            reply.body = message.body();
        }
        return reply;
    }

    // Declared before the stream, which is constructed from it and must be destroyed first.
    asio::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::string host_;
    std::optional<http::response_parser<http::empty_body>> header_;
    // Bytes of the event stream not yet handed out; StartEvents fills it from buffer_, which
    // serves the ordinary answers.
    std::string raw_;
};

// Opens a connection for this one request and closes it on return, so repeated calls don't pile up
// against the server's limit.
Reply Get(uint16_t port, const std::string& target, const Fields& fields = {}) {
    return Client(port).Send(http::verb::get, target, "", fields);
}

class KnobsServe : public ::testing::Test {
protected:
    fs::path Path(const std::string& name) const { return dir_ / name; }
    // A folder of its own for a second server's output.
    fs::path Folder(const std::string& name) const {
        // Needed when two servers are alive at once: in a shared folder the second would truncate
        // the output files of the first.
        fs::create_directories(dir_ / name);
        return dir_ / name;
    }
    // Runs a command that ends by itself, as the counterpart of Server. The tests use it to
    // compare the command line's answers with the server's and to check refused options.
    testsupport::ProgramRun Knobs(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {KNOBS_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunProgram(dir_, argv, {"VBOARD_", "KNOBS_"});
    }
    // Reads the value back through the server. An error answer has no value member and gives null,
    // which is unequal to any number a test expects.
    Json ItemValue(uint16_t port, const std::string& id) {
        return Get(port, "/api/items/" + id).json()["value"];
    }
    // The line end is cut off because the token goes into a header as it stands, and its length is
    // compared.
    std::string ReadToken(const fs::path& path) {
        std::string token = testsupport::ReadTextFile(path);
        while (!token.empty() && token.back() == '\n') {
            token.pop_back();
        }
        return token;
    }

    // Declared before dir_, which is initialized from it; members are constructed in the order of
    // their declaration.
    testsupport::ScratchFolder scratch_{"knobs-serve"};
    const fs::path dir_ = scratch_.Dir();
};

void ExpectCommonHeaders(const Reply& reply, const std::string& what) {
    EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff") << what;
    EXPECT_EQ(reply.Header("cache-control"), "no-store") << what;
}

// An error answer is the CLI's error object and says nothing of the server's insides.
void ExpectError(const Reply& reply, unsigned status, const std::string& what) {
    EXPECT_EQ(reply.status, status) << what << ": " << reply.body;
    const Json json = reply.json();
    ASSERT_TRUE(json.is_object()) << what << ": " << reply.body;
    EXPECT_EQ(json["error"]["code"], status) << what;
    EXPECT_TRUE(json["error"]["message"].is_string()) << what;
    EXPECT_EQ(reply.body.find("boost"), std::string::npos) << what;
    EXPECT_EQ(reply.body.find(".cpp"), std::string::npos) << what;
    EXPECT_EQ(reply.Header("content-type"), "application/json; charset=utf-8") << what;
    ExpectCommonHeaders(reply, what);
}

TEST_F(KnobsServe, ReadEndpointsAnswerTheSampleAndTheItemCommands) {
    Server server(dir_, {"serve", "--listen", "127.0.0.1:0", "--board-time"});
    ASSERT_NE(server.Port(), 0);
    const uint16_t port = server.Port();

    const Reply sensors = Get(port, "/api/sensors");
    ASSERT_EQ(sensors.status, 200u) << sensors.body;
    ExpectCommonHeaders(sensors, "/api/sensors");
    EXPECT_EQ(sensors.Header("content-type"), "application/json; charset=utf-8");
    const Json all = sensors.json();
    ASSERT_TRUE(all["time_ms"].is_number_unsigned()) << sensors.body;
    ASSERT_TRUE(all["sensors"].is_array());
    // Counts the sensors by kind. The sum, 3 + 4 + 5 + 1 = 13, is the number the stream and
    // metrics tests expect as well.
    std::map<std::string, int> kinds;
    for (const Json& s : all["sensors"]) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : s.items()) {
            keys.push_back(key);
        }
        // Json keeps members in the order they were written, so this fixes the order of the keys
        // as well as their names.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "kind", "value", "unit", "status",
                                                  "lower", "upper", "alarm", "min", "max"}));
        EXPECT_TRUE(s["value"].is_number()) << s.dump();
        EXPECT_TRUE(s["alarm"].is_boolean()) << s.dump();
        ++kinds[s["kind"].get<std::string>()];
    }
    EXPECT_EQ(kinds, (std::map<std::string, int>{
                         {"temperature", 3}, {"fan", 4}, {"voltage", 5}, {"power", 1}}));

    // One sensor by id in any letter case or by its name; unknown and malformed ids.
    struct Case {
        const char* target;
        unsigned status;
        const char* id;
    };
    // A null id marks a case that must be refused. An escape that can't be decoded is a bad
    // request (400), while a well-formed name that matches nothing is not found (404), be it an
    // item's id under sensors or an unknown path.
    const Case cases[] = {
        {"/api/sensors/0x06030012", 200, "0x06030012"},
        {"/api/sensors/0x06030012?x=1", 200, "0x06030012"},
        {"/api/sensors/0x06020080", 200, "0x06020080"},
        {"/api/sensors/06040013", 200, "0x06040013"},
        {"/api/sensors/CPU%20Package", 200, "0x06030015"},
        {"/api/sensors/PPT%20Value%5BW%5D", 200, "0x0B060082"},
        {"/api/sensors/0x06039999", 404, nullptr},
        {"/api/sensors/0x10080003", 404, nullptr},  // an item, not a sensor
        {"/api/sensors/0x0603001G", 404, nullptr},
        {"/api/sensors/cpu", 404, nullptr},
        {"/api/sensors/", 404, nullptr},
        {"/api/sensors/%zz", 400, nullptr},
        {"/api/items/0x7FFFFFFF", 404, nullptr},
        {"/api/items/No%20such%20item", 404, nullptr},
        {"/api/nothing", 404, nullptr},
        {"/favicon.ico", 404, nullptr},
    };
    for (const Case& c : cases) {
        const Reply reply = Get(port, c.target);
        if (c.id == nullptr) {
            ExpectError(reply, c.status, c.target);
            continue;
        }
        ASSERT_EQ(reply.status, c.status) << c.target << reply.body;
        const Json one = reply.json();
        EXPECT_EQ(one["id"], c.id) << c.target;
        for (const Json& s : all["sensors"]) {
            if (s["id"] == c.id) {
                // Only the fields that stay fixed are compared with the list. The value, min and
                // max may have moved on, since this answer comes from a later request.
                for (const char* key : {"name", "kind", "unit", "lower", "upper"}) {
                    EXPECT_EQ(one[key], s[key]) << c.target << " " << key;
                }
            }
        }
    }
    const Json cpu = Get(port, "/api/sensors/0x06030012").json();
    EXPECT_EQ(cpu["unit"], "°C");
    EXPECT_EQ(cpu["lower"], 35.0);
    EXPECT_EQ(cpu["upper"], 130.0);
    // Value, min and max come from one answer, so they belong together and the range must enclose
    // the value.
    EXPECT_LE(cpu["min"].get<double>(), cpu["value"].get<double>());
    EXPECT_GE(cpu["max"].get<double>(), cpu["value"].get<double>());

    // The items are the objects of list --json and get --json.
    const testsupport::ProgramRun list = Knobs({"list", "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const Json cliItems = Json::parse(list.out)["items"];
    const Json items = Get(port, "/api/items").json()["items"];
    // The sizes are asserted first because the loop below uses one index for both lists.
    ASSERT_EQ(items.size(), cliItems.size());
    for (size_t i = 0; i < items.size(); ++i) {
        Json a = items[i], b = cliItems[i];
        a.erase("current");  // sensors move on with the board's clock
        b.erase("current");
        EXPECT_EQ(a, b);
    }
    const testsupport::ProgramRun get = Knobs({"get", kFastBoot, "--json"});
    EXPECT_EQ(Get(port, std::string("/api/items/") + kFastBoot).json(), Json::parse(get.out));
    EXPECT_EQ(Get(port, "/api/items/Fast%20Boot").json(), Json::parse(get.out));

    // The page and its files, with the page's policy.
    const Reply page = Get(port, "/");
    ASSERT_EQ(page.status, 200u);
    EXPECT_EQ(page.Header("content-type").rfind("text/html", 0), 0u);
    EXPECT_EQ(page.Header("content-security-policy"), "default-src 'self'; frame-ancestors 'none'");
    ExpectCommonHeaders(page, "/");
    const Reply script = Get(port, "/dashboard.js");
    EXPECT_EQ(script.status, 200u);
    EXPECT_FALSE(script.body.empty());
    // An empty text stands for no header: the policy belongs to the page, not to its script.
    EXPECT_EQ(script.Header("content-security-policy"), "");

    // Methods a path does not take.
    Client client(port);
    ExpectError(client.Send(http::verb::post, "/api/sensors", "{}"), 405, "POST /api/sensors");
    ExpectError(client.Send(http::verb::delete_, "/api/items/0x10080003"), 405, "DELETE item");
    ExpectError(client.Send(http::verb::options, "/api/sensors"), 405, "OPTIONS without --cors");
    // The client above is still connected, so an idle connection must not keep the server from
    // ending with code 0.
    EXPECT_EQ(server.Stop(), 0) << server.Err();
}

// Host names this server (DNS rebinding), Origin the page's own or the --cors one.
TEST_F(KnobsServe, HostAndOriginAreChecked) {
    Server server(
        dir_, {"serve", "--listen", "127.0.0.1:0", "--board-time", "--allow-writes", "--token-file",
               Path("token").string(), "--cors", "http://dash.example:3000"});
    ASSERT_NE(server.Port(), 0);
    const uint16_t port = server.Port();
    const std::string p = std::to_string(port);
    // The server makes this file at its start, so it is read only after the constructor has seen
    // the serving line.
    const std::string token = ReadToken(Path("token"));
    struct Case {
        std::string host;
        std::string origin;  // empty: none
        unsigned status;
        bool corsHeader;
    };
    // The port is part of the check: the right address with the next port, or with none, is
    // refused, and so is the allowed origin on 3001 in place of 3000. The server's own origin
    // passes without a CORS header, since a browser needs that only across origins.
    const Case cases[] = {
        {"127.0.0.1:" + p, "", 200, false},
        {"localhost:" + p, "", 200, false},
        {"[::1]:" + p, "", 200, false},
        {"evil.example:" + p, "", 403, false},
        {"127.0.0.1:" + std::to_string(port + 1), "", 403, false},
        {"127.0.0.1", "", 403, false},
        {"127.0.0.1:" + p, "http://127.0.0.1:" + p, 200, false},
        {"localhost:" + p, "http://localhost:" + p, 200, false},
        {"127.0.0.1:" + p, "http://dash.example:3000", 200, true},
        {"127.0.0.1:" + p, "http://evil.example", 403, false},
        {"127.0.0.1:" + p, "http://dash.example:3001", 403, false},
        {"127.0.0.1:" + p, "null", 403, false},
    };
    for (const Case& c : cases) {
        const std::string what = c.host + " " + c.origin;
        Fields fields = {{"Host", c.host}};
        if (!c.origin.empty()) {
            fields.push_back({"Origin", c.origin});
        }
        // The last argument keeps Send from adding a Host, so the case's own is the one sent.
        const Reply reply = Client(port).Send(http::verb::get, "/api/sensors", "", fields, false);
        if (c.status != 200) {
            ExpectError(reply, c.status, what);
        }
        EXPECT_EQ(reply.status, c.status) << what;
        EXPECT_EQ(reply.Header("access-control-allow-origin"), c.corsHeader ? c.origin : "")
            << what;
    }
    // Without a Host at all (HTTP/1.0 style): refused.
    ExpectError(Client(port).Send(http::verb::get, "/api/sensors", "", {}, false), 403, "no Host");

    // A set from a foreign origin is refused even with the token; the board keeps its value.
    const Json before = ItemValue(port, kFastBoot);
    const Fields auth = {{"Authorization", "Bearer " + token}};
    Fields foreign = auth;
    foreign.push_back({"Origin", "http://evil.example"});
    ExpectError(Client(port).Send(http::verb::post, std::string("/api/items/") + kFastBoot,
                                  R"({"value":1,"save":true})", foreign),
                403, "foreign origin POST");
    EXPECT_EQ(ItemValue(port, kFastBoot), before);

    // The --cors origin's preflight, and its set.
    const Reply preflight =
        Client(port).Send(http::verb::options, std::string("/api/items/") + kFastBoot, "",
                          {{"Origin", "http://dash.example:3000"},
                           {"Access-Control-Request-Method", "POST"},
                           {"Access-Control-Request-Headers", "authorization, content-type"}});
    EXPECT_EQ(preflight.status, 204u);
    EXPECT_EQ(preflight.Header("access-control-allow-origin"), "http://dash.example:3000");
    EXPECT_EQ(preflight.Header("access-control-allow-headers"), "Authorization, Content-Type");
    EXPECT_NE(preflight.Header("access-control-allow-methods").find("POST"), std::string::npos);
    ExpectCommonHeaders(preflight, "preflight");
    ExpectError(Client(port).Send(
                    http::verb::options, "/api/sensors", "",
                    {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}),
                403, "foreign preflight");
    // The same token and body as in the refused set above. Only the Origin differs, so it alone
    // decides between 403 and 200.
    Fields cors = auth;
    cors.push_back({"Origin", "http://dash.example:3000"});
    const Reply set = Client(port).Send(http::verb::post, std::string("/api/items/") + kFastBoot,
                                        R"({"value":1,"save":true})", cors);
    EXPECT_EQ(set.status, 200u) << set.body;
    EXPECT_EQ(set.Header("access-control-allow-origin"), "http://dash.example:3000");
    EXPECT_EQ(ItemValue(port, kFastBoot), 1);
}

TEST_F(KnobsServe, SetsNeedWritesAllowedAndTheToken) {
    Server server(dir_, {"serve", "--listen", "127.0.0.1:0", "--board-time", "--allow-writes",
                         "--token-file", Path("token").string()});
    ASSERT_NE(server.Port(), 0);
    const uint16_t port = server.Port();
    const std::string token = ReadToken(Path("token"));
    ASSERT_EQ(token.size(), 64u);
    const std::string target = std::string("/api/items/") + kFastBoot;
    // The refusals below mostly carry the value 1, so a start at 0 is what makes an unwanted write
    // visible.
    ASSERT_EQ(ItemValue(port, kFastBoot), 0);

    struct Refusal {
        const char* what;
        std::string authorization;  // empty: none
        std::string body;
        unsigned status;
    };
    const std::string good = R"({"value":1,"save":true})";
    // The token cases try an equal length with other digits, one digit less (63) and one more
    // (65), so matching a prefix in either direction is not enough. The later cases carry the
    // right token, so what is refused there is the body. The last one is 22 + 4096 + 1 = 4119
    // bytes long and gets 413, although it is valid JSON.
    const Refusal refusals[] = {
        {"no token", "", good, 401},
        {"wrong token", "Bearer " + std::string(64, '0'), good, 401},
        {"token cut short", "Bearer " + token.substr(0, 63), good, 401},
        {"token and more", "Bearer " + token + "0", good, 401},
        {"another scheme", "Basic " + token, good, 401},
        {"not JSON", "Bearer " + token, "{\"value\":", 400},
        {"not an object", "Bearer " + token, "[1]", 400},
        {"no value", "Bearer " + token, R"({"save":true})", 400},
        {"value and block", "Bearer " + token, R"({"value":1,"words":"1"})", 400},
        {"value not a number or text", "Bearer " + token, R"({"value":true})", 400},
        {"value a fraction", "Bearer " + token, R"({"value":1.5})", 400},
        {"save not a flag", "Bearer " + token, R"({"value":1,"save":"yes"})", 400},
        {"unknown field", "Bearer " + token, R"({"value":1,"force":true})", 400},
        {"malformed value", "Bearer " + token, R"({"value":"lots"})", 400},
        {"out of range", "Bearer " + token, R"({"value":7})", 400},
        {"a block for a value item", "Bearer " + token, R"({"words":"1,2"})", 400},
        {"body over 4 KB", "Bearer " + token,
         R"({"value":1,"save":true)" + std::string(4096, ' ') + "}", 413},
    };
    for (const Refusal& r : refusals) {
        Fields fields = {{"Content-Type", "application/json"}};
        if (!r.authorization.empty()) {
            fields.push_back({"Authorization", r.authorization});
        }
        const Reply reply = Client(port).Send(http::verb::post, target, r.body, fields);
        ExpectError(reply, r.status, r.what);
        if (r.status == 401) {
            EXPECT_EQ(reply.Header("www-authenticate"), "Bearer") << r.what;
        }
        // Read back after each refusal, so the message names the very case that changed the board.
        EXPECT_EQ(ItemValue(port, kFastBoot), 0) << r.what << ": the board changed";
    }
    // Token and body are both good here, which leaves the unknown id as the reason for the
    // refusal.
    ExpectError(Client(port).Send(http::verb::post, "/api/items/0x7FFFFFFF", good,
                                  {{"Authorization", "Bearer " + token}}),
                404, "unknown item");

    // A body of exactly 4 KB is taken, whatever its Content-Type; the answer is set --json's
    // object with the read-back effect.
    std::string padded = good;
    // The spaces go in before the closing brace, where JSON allows them. The text is 23 bytes
    // long, so 4096 - 23 = 4073 spaces bring it to exactly 4096.
    padded.insert(padded.size() - 1, std::string(4096 - padded.size(), ' '));
    ASSERT_EQ(padded.size(), 4096u);
    // The scheme is written in lower case on purpose: HTTP treats its name without regard to case,
    // unlike the token after it.
    const Reply set =
        Client(port).Send(http::verb::post, target, padded,
                          {{"Authorization", "bearer " + token}, {"Content-Type", "text/plain"}});
    ASSERT_EQ(set.status, 200u) << set.body;
    const Json answer = set.json();
    EXPECT_EQ(answer["status"]["name"], "ITEM_STATUS_OK");
    EXPECT_EQ(answer["operation"]["names"], Json::array({"ITEM_OPERATION_SAVE"}));
    EXPECT_EQ(answer["effect"]["readBack"]["value"], 1) << set.body;
    EXPECT_EQ(ItemValue(port, kFastBoot), 1);
    // A label as set takes it.
    const Reply label =
        Client(port).Send(http::verb::post, target, R"({"value":"Disabled","save":true})",
                          {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(label.status, 200u) << label.body;
    EXPECT_EQ(ItemValue(port, kFastBoot), 0);
    // The item's own refusal is a 200 with its status, as in set --json.
    const Reply refused =
        Client(port).Send(http::verb::post, "/api/items/Item%20flag", R"({"value":5,"save":true})",
                          {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(refused.status, 200u) << refused.body;
    EXPECT_EQ(refused.json()["status"]["name"], "ITEM_STATUS_NOT_SUPPORTED");

    // Without --allow-writes every set is refused, token or not.
    Server readOnly(Folder("read-only"), {"serve", "--listen", "127.0.0.1:0", "--board-time"});
    ASSERT_NE(readOnly.Port(), 0);
    ExpectError(Client(readOnly.Port())
                    .Send(http::verb::post, target, good, {{"Authorization", "Bearer " + token}}),
                403, "writes not allowed");
    EXPECT_EQ(ItemValue(readOnly.Port(), kFastBoot), 0);
}

TEST_F(KnobsServe, TheTokenFileIsMadeOnceAndKeptPrivate) {
    const fs::path file = Path("token");
    {
        Server server(dir_, {"serve", "--listen", "127.0.0.1:0", "--allow-writes", "--token-file",
                             file.string()});
        ASSERT_NE(server.Port(), 0);
        // Stopped inside the block, so the file and the printed output are final when they are
        // checked and the next server starts alone.
        EXPECT_EQ(server.Stop(), 0);
        const std::string token = ReadToken(file);
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
        // Comparing for equality means exactly 0600: a missing owner bit fails just like an extra
        // one for the group.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_NE(server.Out().find(token), std::string::npos) << "a new token is printed";
    }
    {
        // Read before the second start, so that a server that replaced the file would be noticed
        // below.
        const std::string token = ReadToken(file);
        Server again(dir_, {"serve", "--listen", "127.0.0.1:0", "--allow-writes", "--token-file",
                            file.string()});
        ASSERT_NE(again.Port(), 0);
        // Holds only because each server starts with an emptied output file; the first one's
        // output did contain the token.
        EXPECT_EQ(again.Out().find(token), std::string::npos) << "printed only when new";
        EXPECT_EQ(ReadToken(file), token);
        // Being unchanged is not enough, the kept token must still open a set. The body also shows
        // that save may be left out.
        EXPECT_EQ(Client(again.Port())
                      .Send(http::verb::post, std::string("/api/items/") + kFastBoot,
                            R"({"value":1})", {{"Authorization", "Bearer " + token}})
                      .status,
                  200u);
    }
    // A file others may read or write is refused; nothing listens.
    for (const fs::perms mode :
         {fs::perms::group_read, fs::perms::others_read, fs::perms::group_write}) {
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | mode);
        Server refused(dir_, {"serve", "--listen", "127.0.0.1:0", "--allow-writes", "--token-file",
                              file.string()});
        // The process ended before it printed an address, so the constructor returned with port 0
        // and the exit code already stored.
        EXPECT_EQ(refused.Port(), 0);
        EXPECT_EQ(refused.Exit(), 2);
        EXPECT_NE(refused.Err().find("others may read or change it"), std::string::npos)
            << refused.Err();
    }
    // Without --token-file: serve.token in the state folder, 0600.
    Server state(dir_, {"serve", "--listen", "127.0.0.1:0", "--allow-writes"});
    ASSERT_NE(state.Port(), 0);
    // Server points the state folder at dir/state, which is where the default file is expected.
    const fs::path kept = dir_ / "state" / "serve.token";
    EXPECT_TRUE(std::regex_match(ReadToken(kept), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The new file has a token of its own; the one from the earlier file is not taken over.
    EXPECT_NE(ReadToken(kept), ReadToken(file));
}

TEST_F(KnobsServe, OptionsItRefuses) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each case fails for a different reason: an address outside loopback, one that means all
    // interfaces, a missing port, a port above 65535, IPv6 without brackets, and a name in place
    // of an address. An origin has to be a bare scheme, host and port, so a wildcard or a path is
    // refused, and an interval of 0 as well.
    const Case cases[] = {
        {{"--listen", "192.0.2.1:8086"}, "not a loopback address"},
        {{"--listen", "0.0.0.0:0"}, "not a loopback address"},
        {{"--listen", "127.0.0.1"}, "give ADDR:PORT"},
        {{"--listen", "127.0.0.1:70000"}, "give ADDR:PORT"},
        {{"--listen", "::1:80"}, "give ADDR:PORT"},
        {{"--listen", "host.example:80"}, "not an IP address"},
        {{"--cors", "*"}, "never *"},
        {{"--cors", "http://dash.example/page"}, "never *"},
        {{"--interval", "0"}, "--interval"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"serve"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const testsupport::ProgramRun run = Knobs(args);
        // Exit code 2 is the one a token file with open permissions gives too. The failing case is
        // named by its option's value, args[1].
        EXPECT_EQ(run.exitCode, 2) << c.args[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// Headers over 8 KB or 64 fields, a body over 4 KB, a request not read within 5 s, connections
// past 128 and stream clients past 16.
TEST_F(KnobsServe, EachBoundHolds) {
    Server server(dir_, {"serve", "--listen", "127.0.0.1:0", "--board-time"});
    ASSERT_NE(server.Port(), 0);
    const uint16_t port = server.Port();

    Fields many;
    // Send adds Host to these 63, which makes exactly 64 fields; the one pushed afterwards makes
    // 65.
    for (int i = 0; i < 63; ++i) {
        many.push_back({"X-Field-" + std::to_string(i), "1"});
    }
    EXPECT_EQ(Client(port).Send(http::verb::get, "/api/sensors", "", many).status, 200u)
        << "64 fields with Host";
    many.push_back({"X-Field-63", "1"});
    ExpectError(Client(port).Send(http::verb::get, "/api/sensors", "", many), 431, "65 fields");
    // The value of 7000 bytes stays below 8192 with the rest of the header, while the 8200 of the
    // next request exceed the limit alone.
    EXPECT_EQ(Client(port)
                  .Send(http::verb::get, "/api/sensors", "", {{"X-Long", std::string(7000, 'a')}})
                  .status,
              200u);
    ExpectError(Client(port).Send(http::verb::get, "/api/sensors", "",
                                  {{"X-Long", std::string(8200, 'a')}}),
                431, "header over 8 KB");
    // One byte over the limit. This server doesn't allow writes, yet the answer is 413 and not
    // 403, so the size is judged first.
    ExpectError(
        Client(port).Send(http::verb::post, "/api/items/0x10080003", std::string(4097, ' ')), 413,
        "body over 4 KB");

    // A request that does not arrive whole within 5 s: the connection is closed unanswered.
    {
        Client slow(port);
        // The blank line that ends a header is missing, so the server has to keep waiting for the
        // rest.
        const std::string partial =
            "GET /api/sensors HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        asio::write(slow.Stream(), asio::buffer(partial));
        const auto start = std::chrono::steady_clock::now();
        std::string seen;
        EXPECT_TRUE(slow.ClosedWithin(8000ms, &seen));
        const auto took = std::chrono::steady_clock::now() - start;
        // The window around 5 s leaves room for a busy machine. The lower end matters as much as
        // the upper: a server that drops the connection at once would otherwise pass.
        EXPECT_GE(took, 4500ms);
        EXPECT_LE(took, 7000ms);
        EXPECT_EQ(seen, "");
    }

    // 128 connections open (each answered once, so the server holds them); the next is refused.
    std::this_thread::sleep_for(100ms);  // the connections above are gone on its side too
    {
        // Held by pointer because a Client can't be moved. The vector keeps the connections open,
        // and removing an entry closes its connection.
        std::vector<std::unique_ptr<Client>> open;
        for (int i = 0; i < 128; ++i) {
            open.push_back(std::make_unique<Client>(port));
            ASSERT_EQ(open.back()->Send(http::verb::get, "/api/sensors/CPU").status, 200u) << i;
        }
        // Sends nothing: the refusal has to come as soon as the server accepts the connection, so
        // Read is called on its own.
        Client extra(port);
        ExpectError(extra.Read(), 503, "connection 129");
        // One closed makes room again.
        open.pop_back();
        // The server needs a moment to notice the closed connection before its place is free.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(Get(port, "/api/sensors/CPU").status, 200u);
    }

    // 16 stream clients; the 17th is refused; one gone makes room.
    {
        std::vector<std::unique_ptr<Client>> streams;
        for (int i = 0; i < 16; ++i) {
            streams.push_back(std::make_unique<Client>(port));
            Client& c = *streams.back();
            // Written by hand because Send would wait for the end of a body that never ends.
            // Reading the header is enough to know that the stream was admitted.
            http::request<http::empty_body> request(http::verb::get, "/api/stream", 11);
            request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
            http::write(c.Stream(), request);
            ASSERT_EQ(c.ReadHeader().status, 200u) << i;
        }
        // A plain Get works here since a refusal, unlike a stream, is a complete answer.
        ExpectError(Get(port, "/api/stream"), 503, "stream 17");
        streams.pop_back();
        // The server notices the gone client at its next event.
        bool admitted = false;
        // Tries up to 50 times, 20 ms apart, so the waits add up to one second at most. Each try's
        // client is closed before the next one, so refused tries don't hold connections.
        for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
            std::this_thread::sleep_for(20ms);
            Client c(port);
            http::request<http::empty_body> request(http::verb::get, "/api/stream", 11);
            request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
            http::write(c.Stream(), request);
            admitted = c.ReadHeader().status == 200;
        }
        EXPECT_TRUE(admitted);
    }
    EXPECT_EQ(server.Stop(), 0) << server.Err();
}

TEST_F(KnobsServe, TheStreamCarriesEverySample) {
    Server server(dir_, {"serve", "--listen", "127.0.0.1:0", "--board-time", "--interval", "500"});
    ASSERT_NE(server.Port(), 0);
    Client client(server.Port());
    http::request<http::empty_body> request(http::verb::get, "/api/stream", 11);
    request.set(http::field::host, server.Host());
    http::write(client.Stream(), request);
    const Reply header = client.ReadHeader();
    ASSERT_EQ(header.status, 200u);
    EXPECT_EQ(header.Header("content-type"), "text/event-stream; charset=utf-8");
    ExpectCommonHeaders(header, "stream");
    // Has to come between the header and the first event, see StartEvents.
    client.StartEvents();
    std::optional<uint64_t> last;
    std::map<std::string, double> lowest, highest;  // of the values the events carried
    for (int i = 0; i < 6; ++i) {
        const std::string event = client.NextEvent();
        // The prefix is 6 characters long, which is why the JSON is read from position 6.
        ASSERT_EQ(event.rfind("data: ", 0), 0u) << event;
        const Json sample = Json::parse(event.substr(6), nullptr, false);
        ASSERT_TRUE(sample.is_object()) << event;
        EXPECT_EQ(sample["sensors"].size(), 13u);
        // min and max cover every sample the server took, these and the ones before.
        for (const Json& sensor : sample["sensors"]) {
            const std::string id = sensor["id"];
            const double value = sensor["value"];
            lowest[id] = lowest.count(id) ? std::min(lowest[id], value) : value;
            highest[id] = highest.count(id) ? std::max(highest[id], value) : value;
            // The bounds are not compared for equality: the server may have taken samples before
            // this client connected, and those can lie outside what the client has seen.
            EXPECT_LE(sensor["min"].get<double>(), lowest[id]) << sensor.dump();
            EXPECT_GE(sensor["max"].get<double>(), highest[id]) << sensor.dump();
        }
        const uint64_t time = sample["time_ms"];
        // The board's clock moves on by the interval, and by the sensor reads' own waits (the
        // first read after the load waits a second of board time).
        if (last) {
            // Sending the same sample twice would give a difference of 0 and fail here.
            EXPECT_GE(time, *last + 500) << "one event a sample";
        }
        // The upper bound catches a skipped sample, which would put at least 2 x 500 ms between
        // two events. The step from event 0 to event 1 is left out, as the one-second wait may
        // fall into it.
        if (last && i >= 2) {
            EXPECT_LT(time, *last + 1000) << "one event a sample";
        }
        last = time;
    }
}

// A stop while a set runs: the set finishes, its answer leaves, then the board is saved.
TEST_F(KnobsServe, StoppingLetsTheSetInProgressFinish) {
    const fs::path state = Path("board.json");
    Server server(dir_,
                  {"--state", state.string(), "serve", "--listen", "127.0.0.1:0", "--board-time",
                   "--allow-writes", "--token-file", Path("token").string()},
                  {"KNOBS_SERVE_SET_PAUSE_MS=800"});
    // With the pause of 800 ms given above, the set is still running when the signal is sent about
    // 200 ms after the request.
    ASSERT_NE(server.Port(), 0);
    Client client(server.Port());
    // Written by hand because Send would return only with the answer, and by then there would be
    // no set left to interrupt.
    http::request<http::string_body> request(http::verb::post,
                                             std::string("/api/items/") + kFastBoot, 11);
    request.set(http::field::host, server.Host());
    request.set(http::field::authorization, "Bearer " + ReadToken(Path("token")));
    request.body() = R"({"value":1,"save":true})";
    request.prepare_payload();
    http::write(client.Stream(), request);
    std::this_thread::sleep_for(200ms);
    server.Signal(SIGTERM);
    const Reply answer = client.Read();
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.json()["effect"]["readBack"]["value"], 1) << answer.body;
    // This sends a second SIGTERM to a server that is already stopping or has just ended; the exit
    // code must still be 0.
    EXPECT_EQ(server.Stop(), 0) << server.Err();
    EXPECT_NE(server.Out().find("knobs: stopped"), std::string::npos);
    // A new process reads the state file, so the value comes from what was saved and not from the
    // stopped server's memory. It must run after Stop, because the board is saved last.
    const testsupport::ProgramRun get =
        Knobs({"--state", state.string(), "get", kFastBoot, "--json"});
    EXPECT_EQ(Json::parse(get.out)["value"], 1) << get.out << get.err;
}

// /metrics as Prometheus's own checker and client library read it, equal to /api/sensors; a
// failed reading has no sample. Both answers are the same bytes under a German locale.
TEST_F(KnobsServe, MetricsParseAndNoNumberDependsOnTheLocale) {
    // One sample only (an hour apart in real time): two servers answer the same board state.
    const std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0", "--interval",
                                           "3600000"};
    Server server(dir_, args);
    ASSERT_NE(server.Port(), 0);
    const Reply metrics = Get(server.Port(), "/metrics");
    ASSERT_EQ(metrics.status, 200u);
    EXPECT_EQ(metrics.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    ExpectCommonHeaders(metrics, "/metrics");
    const Json sensors = Get(server.Port(), "/api/sensors").json();
    EXPECT_EQ(Get(server.Port(), "/api/sensors/0x06030012").json()["value"], 47.0);
    // Written out for the two outside tools below. Each temporary stream is closed at the end of
    // its statement, so the tools find whole files.
    std::ofstream(Path("metrics.txt")) << metrics.body;
    std::ofstream(Path("sensors.json")) << sensors.dump();

    const std::string check = "promtool check metrics < " + Path("metrics.txt").string() + " > " +
                              Path("promtool.out").string() + " 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << testsupport::ReadTextFile(Path("promtool.out"));
    // The exit code alone is not enough: the output must be empty as well, so that a remark on the
    // format fails the test even if the tool accepts the text.
    EXPECT_EQ(testsupport::ReadTextFile(Path("promtool.out")), "");

    // prometheus_client's parser: the four families, one sample a sensor with its value.
    std::ofstream(Path("parse.py")) << R"(import json, sys
from prometheus_client.parser import text_string_to_metric_families
families = {f.name: f for f in text_string_to_metric_families(open(sys.argv[1]).read())}
sensors = json.load(open(sys.argv[2]))["sensors"]
kinds = {"temperature": "knobs_temp_celsius", "fan": "knobs_fan_rpm",
         "voltage": "knobs_in_volts", "power": "knobs_power_watts"}
assert sorted(families) == sorted(kinds.values()), sorted(families)
seen = 0
for f in families.values():
    assert f.type == "gauge" and f.documentation, f.name
    for s in f.samples:
        match = [x for x in sensors if x["id"] == s.labels["id"]]
        assert len(match) == 1 and match[0]["name"] == s.labels["sensor"], s
        assert kinds[match[0]["kind"]] == f.name and match[0]["value"] == s.value, (s, match)
        seen += 1
assert seen == len([x for x in sensors if x["value"] is not None]), seen
print(seen)
)";
    // The metrics are the script's first argument and the sensors its second. A failed assertion
    // ends Python with a nonzero code and leaves its message in parse.out, which the next check
    // prints.
    const std::string parse = "/usr/bin/python3 " + Path("parse.py").string() + " " +
                              Path("metrics.txt").string() + " " + Path("sensors.json").string() +
                              " > " + Path("parse.out").string() + " 2>&1";
    EXPECT_EQ(std::system(parse.c_str()), 0) << testsupport::ReadTextFile(Path("parse.out"));
    // One sample for each of the 13 sensors, 3 + 4 + 5 + 1 by kind. The script matches each sample
    // to exactly one sensor by id and compares name, family and value.
    EXPECT_EQ(testsupport::ReadTextFile(Path("parse.out")), "13\n");

    // A board whose fans do not answer: null values in JSON, no fan samples, the family kept.
    {
        Server absent(Folder("absent"), {"--board", "@no-rsdp", "serve", "--listen", "127.0.0.1:0",
                                         "--interval", "3600000"});
        ASSERT_NE(absent.Port(), 0);
        const std::string text = Get(absent.Port(), "/metrics").body;
        EXPECT_NE(text.find("# TYPE knobs_fan_rpm gauge\n"), std::string::npos);
        // The brace after the name picks out sample lines, so the TYPE line required above doesn't
        // count as one.
        EXPECT_EQ(text.find("knobs_fan_rpm{"), std::string::npos) << text;
        EXPECT_NE(text.find("knobs_temp_celsius{sensor=\"CPU\",id=\"0x06030012\"} 47\n"),
                  std::string::npos)
            << text;
        const Json fan = Get(absent.Port(), "/api/sensors/CPU%20Fan").json();
        EXPECT_TRUE(fan["value"].is_null()) << fan.dump();
        EXPECT_TRUE(fan["min"].is_null()) << fan.dump();
        // 1 is the code of ITEM_STATUS_OK, so a client can tell from the status as well that the
        // reading failed.
        EXPECT_NE(fan["status"], 1) << fan.dump();
    }

    // A fan the firmware marks absent (hidden) is served nowhere.
    {
        Server hidden(Folder("hidden"), {"--board", "@chassis-fan-2-absent", "serve", "--listen",
                                         "127.0.0.1:0", "--interval", "3600000"});
        ASSERT_NE(hidden.Port(), 0);
        const Json list = Get(hidden.Port(), "/api/sensors").json()["sensors"];
        // One fan less than the 13 of the default board. A hidden fan is left out altogether,
        // unlike one that doesn't answer, which stays in the list with null values.
        EXPECT_EQ(list.size(), 12u);
        for (const Json& s : list) {
            EXPECT_NE(s["id"], "0x06040059") << s.dump();
            EXPECT_EQ(s["alarm"], false) << s.dump();
        }
        // Asked for by its id, it gets the same answer as an id that doesn't exist.
        ExpectError(Get(hidden.Port(), "/api/sensors/0x06040059"), 404, "hidden fan");
        EXPECT_EQ(Get(hidden.Port(), "/metrics").body.find("0x06040059"), std::string::npos);
    }

    // The German locale, made here since the machine has none but C and POSIX.
    const fs::path locales = dir_ / "locales";
    fs::create_directories(locales);
    const std::string make = "localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() +
                             " > " + Path("localedef.out").string() + " 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0)
        << "cannot make de_DE.UTF-8: " << testsupport::ReadTextFile(Path("localedef.out"));
    // Proves that the new locale takes effect before anything relies on it. A program that can't
    // load its locale falls back to the C one without a word, and the comparison below would then
    // pass without testing anything.
    const std::string probe = "LOCPATH=" + locales.string() +
                              " LC_ALL=de_DE.UTF-8 /usr/bin/printf '%.1f' 1.5 > " +
                              Path("probe.out").string() + " 2>&1";
    ASSERT_EQ(std::system(probe.c_str()), 0);
    ASSERT_EQ(testsupport::ReadTextFile(Path("probe.out")), "1,5") << "the locale is not in use";
    // Started with the same arguments as the first server, so the locale is the only intended
    // difference. LOCPATH tells the C library where to find the locale made above.
    Server german(Folder("german"), args,
                  {"LOCPATH=" + locales.string(), "LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
    ASSERT_NE(german.Port(), 0);
    // Whole bodies are compared, so a single decimal comma or digit grouping anywhere in them
    // fails the test.
    EXPECT_EQ(Get(german.Port(), "/metrics").body, metrics.body);
    EXPECT_EQ(Get(german.Port(), "/api/sensors").body, Get(server.Port(), "/api/sensors").body);
}

}  // namespace
