// The HTTP side of knobs serve (Boost.Beast). It is the program's one file that includes Beast:
// each such file costs seconds of compile.
#include "tools/knobs/knobs_serve.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include "tools/items/command_error.h"
#include "tools/items/item_json.h"
#include "tools/knobs/dashboard/dashboard_assets.h"
#include "tools/knobs/sensor_watch.h"
#include "tools/knobs/serve_data.h"

namespace knobs {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Bounds of a request and of the server.
constexpr size_t kHeaderBytes = 8 * 1024;
// Counted by OnHeader once the header has been parsed, on top of the byte limit that the parser
// applies: 64 fields pass, 65 are refused.
constexpr size_t kHeaderFields = 64;
constexpr size_t kBodyBytes = 4 * 1024;
// Runs from ReadHeader and is not set anew for the body, so header and body share these five
// seconds. A kept-alive connection that sends nothing for that long is closed too.
constexpr auto kReadTime = std::chrono::seconds(5);
// Stream clients count here as well: with all 16 of them connected, 112 places remain for other
// connections.
constexpr size_t kConnections = 128;
constexpr size_t kStreamClients = 16;
// Samples kept for a stream client that has not taken the ones before.
constexpr size_t kStreamBacklog = 64;
// A client that takes no answer for this long is dropped.
constexpr auto kWriteTime = std::chrono::seconds(10);
// With --board-time the interval passes on the board clock only; this real pause between
// samples keeps the sampler from taking a whole core and the stream clients can keep up.
constexpr auto kBoardTimePause = std::chrono::milliseconds(10);
// At shutdown, how long the answers of item requests already run may take to leave.
constexpr auto kDrainTime = std::chrono::seconds(3);
// More than one thread runs the io_context, which is why each session's socket gets its own strand
// in Accept.
constexpr unsigned kHttpThreads = 2;

constexpr const char* kJsonType = "application/json; charset=utf-8";
// The content type of the Prometheus text exposition format; a scraper reads the version from it.
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
// The page may load scripts, styles and data from this server only, inline scripts do not run, and
// no other page can put it in a frame.
constexpr const char* kPagePolicy = "default-src 'self'; frame-ancestors 'none'";

// Item requests, queued to the thread that owns the plug-in and run there one at a time, and
// the sampling between them.
class Owner {
public:
    // A job that Post accepted ends in one of the two calls: Run calls run, or refuse if the stop
    // came first. If Post returned false, neither is called and the caller has to answer itself.
    struct Job {
        std::function<void()> run;
        std::function<void()> refuse;  // not run: the server stops
    };

    // false when the server is stopping: the job is not queued.
    bool Post(Job job) {
        std::lock_guard lock(mutex_);
        // Checked under the same lock that Stop takes, so a job is either in the queue before Run
        // empties it for the last time or refused here; none is left behind unanswered.
        if (stopping_) {
            return false;
        }
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        return true;
    }

    void Stop() {
        std::lock_guard lock(mutex_);
        // Only sets the flag and wakes Run. The thread in Run ends the loop itself, after the job
        // or sample it is busy with.
        stopping_ = true;
        wake_.notify_one();
    }

    // Runs jobs and samples until Stop, the first sample one pace from now; a job already
    // running finishes first.
    template <typename Sample>
    void Run(Clock::duration pace, Sample sample) {
        Clock::time_point next = Clock::now() + pace;
        std::unique_lock lock(mutex_);
        for (;;) {
            // Wakes for a stop, for a job or when the next sample is due. The predicate is tested
            // before waiting, so a job posted while the lock was released is not missed.
            wake_.wait_until(lock, next, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                break;
            }
            if (!jobs_.empty()) {
                Job job = std::move(jobs_.front());
                jobs_.pop_front();
                // The lock is released while the job runs, so that HTTP threads can queue more
                // jobs and the signal handler can call Stop without waiting for a slow plug-in
                // call.
                lock.unlock();
                job.run();
                lock.lock();
                // Back to the top, so a stop is noticed before the next job, and queued jobs go
                // before a sample that is due.
                continue;
            }
            // With a pace of 1000 ms, a sample due at 5000 that ends at 5200 is followed by one at
            // 6000. If it ends at 7300, the next is due at 7300, and those of 6000 and 7000 are
            // left out.
            if (Clock::now() >= next) {
                lock.unlock();
                sample();
                lock.lock();
                // A sample that came late starts the next interval from now instead of
                // catching up in a burst.
                next = std::max(next + pace, Clock::now());
            }
        }
        // No job can join the queue any more, as stopping_ is set. The rest is taken out under the
        // lock and refused after releasing it, since refuse is foreign code that should not run
        // with the mutex held.
        std::deque<Job> left = std::move(jobs_);
        lock.unlock();
        for (Job& job : left) {
            job.refuse();
        }
    }

private:
    // Guards jobs_ and stopping_. It is not held while a job, a sample or a refusal runs.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
};

class Session;

// State shared by the thread that called Serve, which runs the plug-in calls and the sampling, and
// the HTTP threads, which run the sessions. The two references point to Serve's arguments, so the
// object must not outlive that call.
struct Server {
    Server(const ServeOptions& o, const ItemCalls& c) : options(o), calls(c) {}
    const ServeOptions& options;
    const ItemCalls& calls;
    Owner owner;
    std::vector<std::string> hosts;
    std::vector<std::string> origins;
    std::string token;  // empty: writes are not allowed

    // Guards snapshot and event, which are replaced together so that both come from the same
    // sample. Where it is held along with streamMutex, streamMutex is taken first.
    std::mutex snapshotMutex;
    std::shared_ptr<const SensorSnapshot> snapshot;
    std::shared_ptr<const std::string> event;  // the last sample as a stream event

    // Open sessions, the refused ones included, counted by Session's constructor and destructor.
    std::atomic<size_t> connections{0};
    std::atomic<size_t> streams{0};
    // Item calls accepted from clients whose answer has not been written yet. RunItemCall raises
    // it, OnWritten lowers it, and Serve waits for zero before it stops the HTTP threads.
    std::atomic<int> itemAnswersDue{0};
    std::atomic<bool> stopping{false};
    // Tests only (KNOBS_SERVE_SET_PAUSE_MS): real time each set waits on the owning thread
    // before it runs, so a test can stop the server while one is under way.
    std::chrono::milliseconds setPause{0};
    std::mutex streamMutex;
    // Weak, so that this list does not keep a closed session alive. Expired entries are removed
    // when the next stream client registers.
    std::vector<std::weak_ptr<Session>> streamSessions;

    // Hands out a shared pointer, so a request goes on reading its snapshot while the sampler puts
    // a newer one in place.
    std::shared_ptr<const SensorSnapshot> Snapshot() {
        std::lock_guard lock(snapshotMutex);
        return snapshot;
    }
};

// What a request is answered with, before Send adds the common header fields. A null type means no
// Content-Type unless Send is given one separately.
struct Answer {
    http::status status = http::status::ok;
    std::string body;
    const char* type = kJsonType;
};

// Messages can carry text that came from the client, such as an id out of the path. Invalid UTF-8
// in it becomes a replacement character; with the library's default handler dump would throw.
Answer Error(http::status status, const std::string& message) {
    return {status,
            ErrorJson(int(status), message).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// Turns the exit code that a command would end with into an HTTP status, so a wrong value gives
// 400 and an unknown item 404, while the remaining codes count as trouble behind this server, 502.
http::status StatusOfCommand(ExitCode code) {
    switch (code) {
        case kExitUsage:
            return http::status::bad_request;
        case kExitNotFound:
            return http::status::not_found;
        default:
            // The item or the board did not answer as a command needs.
            return http::status::bad_gateway;
    }
}

std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The body of a POST /api/items/{id}, whatever its Content-Type says.
std::variant<SetRequest, std::string> ParseSetBody(const std::string& body) {
    // The third argument turns exceptions off: text that does not parse comes back as a discarded
    // value, which is refused together with arrays and bare numbers.
    const Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::string("the body is not a JSON object");
    }
    SetRequest request;
    // Counts the fields that carry a value. Exactly one is needed: an empty object leaves 0, and
    // "value" next to "pairs" makes 2; both are refused after the loop.
    int given = 0;
    for (const auto& [key, value] : json.items()) {
        if (key == "save" || key == "apply") {
            if (!value.is_boolean()) {
                return "\"" + key + "\" must be true or false";
            }
            (key == "save" ? request.save : request.apply) = value.get<bool>();
        } else if (key == "value") {
            ++given;
            if (value.is_number_unsigned() || value.is_number_integer()) {
                // An integer goes on as its decimal text, so 5 and "5" make the same request.
                // Fractions such as 1.5 are refused, and so is an integer too large for 64 bits,
                // because the parser turns it into a floating-point number.
                request.value = value.dump();
            } else if (value.is_string()) {
                request.value = value.get<std::string>();
            } else {
                return std::string("\"value\" must be an integer or a string");
            }
        } else if (key == "pairs" || key == "words" || key == "bytes") {
            ++given;
            if (!value.is_string()) {
                return "\"" + key + "\" must be a string";
            }
            // The key itself says in which form the text is written, and is kept beside it.
            request.blockForm = key;
            request.value = value.get<std::string>();
        } else {
            // A misspelt field is an error: ignoring it could run a set without the "save" or
            // "apply" that the client meant to give.
            return "unknown field \"" + key + "\" (value, pairs, words, bytes, save, apply)";
        }
    }
    if (given != 1) {
        return std::string("give one of \"value\", \"pairs\", \"words\" or \"bytes\"");
    }
    return request;
}

// One connection. It reads a request, answers it and only then reads the next, so its members
// describe one request at a time. Every pending operation holds a shared pointer to the session;
// it is destroyed when the last of them ends. A stream request turns the connection into a one-way
// flow of events until it closes.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {
        ++server_.connections;
    }
    ~Session() {
        // Only a session that kept its place in StartStream gives one back; a refused stream
        // client has already undone its count there.
        if (streaming_) {
            --server_.streams;
        }
        --server_.connections;
    }

    void Start() { ReadHeader(); }

    // The connection beyond the limit gets its refusal and is closed.
    void Refuse() {
        // With keepAlive_ false, OnWritten closes the connection as soon as the refusal is out. No
        // request is read.
        keepAlive_ = false;
        Send(Error(http::status::service_unavailable, "too many connections"), {});
    }

    // A new sample for a stream client; a client that lags further behind loses the oldest.
    void Push(std::shared_ptr<const std::string> event) {
        // Has to run on the session's strand, as it touches pending_ and the write flags without a
        // lock. The event being written has already left pending_, so dropping the oldest entry
        // cannot disturb it.
        pending_.push_back(std::move(event));
        if (pending_.size() > kStreamBacklog) {
            pending_.pop_front();
        }
        // While a write is under way, its handler takes the next event. Before the header is out,
        // events only collect, and the header's handler starts the first write.
        if (!writingEvent_ && headerSent_) {
            WriteEvent();
        }
    }

    void PushFromAnywhere(std::shared_ptr<const std::string> event) {
        // The caller is the sampling thread. Posting moves the work to the session's strand, and
        // the captured pointer keeps the session alive until then.
        asio::post(stream_.get_executor(),
                   [self = shared_from_this(), event = std::move(event)] { self->Push(event); });
    }

    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

private:
    void ReadHeader() {
        // A Beast parser serves one message, so each request gets a new one. buffer_ stays,
        // because it may already hold the beginning of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderBytes);
        parser_->body_limit(kBodyBytes);
        stream_.expires_after(kReadTime);
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
    }

    // A request that breaks a bound is answered and the connection closed.
    bool Bounded(beast::error_code ec) {
        // Returns true when it has dealt with the error by an answer or by closing, and the caller
        // must then stop; false means there was no error. keepAlive_ is cleared before each answer
        // because the rest of the broken request is still unread, and would be taken for a new
        // one.
        if (ec == http::error::header_limit) {
            keepAlive_ = false;
            Send(Error(http::status::request_header_fields_too_large,
                       fmt::format("the request's header is over {} bytes", kHeaderBytes)),
                 {});
            return true;
        }
        if (ec == http::error::body_limit) {
            keepAlive_ = false;
            Send(Error(http::status::payload_too_large,
                       fmt::format("the request's body is over {} bytes", kBodyBytes)),
                 {});
            return true;
        }
        // The client is gone, was too slow or has finished: no answer is tried, the connection is
        // just closed.
        if (ec == beast::error::timeout || ec == http::error::end_of_stream ||
            ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted) {
            Close();
            return true;
        }
        if (ec) {
            keepAlive_ = false;
            Send(Error(http::status::bad_request, "malformed request"), {});
            return true;
        }
        return false;
    }

    void OnHeader(beast::error_code ec, size_t) {
        if (Bounded(ec)) {
            return;
        }
        const auto& header = parser_->get();
        if (size_t(std::distance(header.begin(), header.end())) > kHeaderFields) {
            keepAlive_ = false;
            Send(Error(http::status::request_header_fields_too_large,
                       fmt::format("the request has over {} header fields", kHeaderFields)),
                 {});
            return;
        }
        // Such a client holds its body back until it hears from the server, so without this
        // interim answer both sides would wait until the read time is over. The body is read only
        // after the answer is written.
        if (beast::iequals(header[http::field::expect], "100-continue")) {
            // A client waiting to send its body is told to go on.
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                           header.version());
            http::async_write(stream_, *cont,
                              [self = shared_from_this(), cont](beast::error_code e, size_t) {
                                  if (e) {
                                      self->Close();
                                      return;
                                  }
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::OnRead, shared_from_this()));
    }

    void OnRead(beast::error_code ec, size_t) {
        if (Bounded(ec)) {
            return;
        }
        // An item call may wait in the queue behind others for longer than the read time. Send
        // sets a new limit when there is an answer to write.
        stream_.expires_never();
        request_ = parser_->release();
        keepAlive_ = request_.keep_alive();
        Handle();
    }

    using Extra = std::vector<std::pair<std::string, std::string>>;

    void Handle() {
        const auto& req = request_;
        const std::string host(req[http::field::host]);
        // An exact comparison with the names this server goes by. A web page whose own name was
        // made to resolve to this machine still sends that name as Host, and is turned away here.
        if (std::find(server_.hosts.begin(), server_.hosts.end(), host) == server_.hosts.end()) {
            return Send(Error(http::status::forbidden,
                              "the Host header names another server than this one"),
                        {});
        }
        Extra cors;
        // Browsers add Origin to cross-origin requests, while command-line clients usually send
        // none and pass. The server's own pages need no extra fields; the one --cors origin is
        // echoed, with Vary so that a cache does not hand the answer to another origin.
        if (req.find(http::field::origin) != req.end()) {
            const std::string origin(req[http::field::origin]);
            const bool own = std::find(server_.origins.begin(), server_.origins.end(), origin) !=
                             server_.origins.end();
            const bool allowed = !server_.options.cors.empty() && origin == server_.options.cors;
            if (!own && !allowed) {
                return Send(Error(http::status::forbidden, "requests from this origin are refused"),
                            {});
            }
            if (allowed) {
                cors = {{"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}};
            }
        }
        const std::string_view target(req.target().data(), req.target().size());
        // The query is cut off before decoding, so an encoded question mark stays part of the
        // path. Without a query, find gives npos and substr takes the whole target.
        const std::string_view pathText = target.substr(0, target.find('?'));
        const auto path = PercentDecode(pathText);
        if (!path) {
            return Send(Error(http::status::bad_request, "malformed path"), cors);
        }
        // Answered before any path or token check: a browser sends its preflight without the
        // Authorization header, so asking for the token here would block every cross-origin set.
        if (req.method() == http::verb::options) {
            if (cors.empty()) {
                return Send(Error(http::status::method_not_allowed,
                                  "cross-origin requests are allowed only with --cors"),
                            {{"Allow", "GET, POST"}});
            }
            Extra preflight = cors;
            preflight.push_back({"Access-Control-Allow-Methods", "GET, POST"});
            preflight.push_back({"Access-Control-Allow-Headers", "Authorization, Content-Type"});
            preflight.push_back({"Access-Control-Max-Age", "600"});
            return Send({http::status::no_content, "", nullptr}, preflight);
        }
        // HEAD takes the same way as GET; Send leaves out the body at the end.
        const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
        const std::string sensorsPrefix = "/api/sensors/";
        const std::string itemsPrefix = "/api/items/";
        auto onlyGet = [&]() {
            Send(Error(http::status::method_not_allowed, "this path answers GET only"),
                 Merge(cors, {{"Allow", "GET"}}));
        };
        if (*path == "/api/sensors" || *path == "/metrics") {
            if (!get) {
                return onlyGet();
            }
            // Readings come from the last sample and are answered on the HTTP thread at once,
            // without waiting for the plug-in. The pointer is not null, since Serve takes the
            // first sample before it accepts connections.
            const auto snapshot = server_.Snapshot();
            return *path == "/metrics"
                       ? Send({http::status::ok, snapshot->metrics, kMetricsType}, cors)
                       : Send({http::status::ok, snapshot->sensorsJson}, cors);
        }
        if (path->rfind(sensorsPrefix, 0) == 0) {
            if (!get) {
                return onlyGet();
            }
            const auto snapshot = server_.Snapshot();
            const std::string id = path->substr(sensorsPrefix.size());
            if (const auto* entry = snapshot->Find(id)) {
                return Send({http::status::ok, entry->json}, cors);
            }
            return Send(Error(http::status::not_found, "no sensor \"" + id + "\""), cors);
        }
        if (*path == "/api/items") {
            if (!get) {
                return onlyGet();
            }
            // Unlike the sensor paths, item paths go to the owning thread. The lambda's plain this
            // stays valid because the same job also holds a shared pointer to the session.
            return RunItemCall([this] { return server_.calls.list(); }, cors);
        }
        if (path->rfind(itemsPrefix, 0) == 0) {
            const std::string id = path->substr(itemsPrefix.size());
            if (get) {
                return RunItemCall([this, id] { return server_.calls.get(id); }, cors);
            }
            if (req.method() != http::verb::post) {
                return Send(
                    Error(http::status::method_not_allowed, "this path answers GET and POST"),
                    Merge(cors, {{"Allow", "GET, POST"}}));
            }
            return Post(id, cors);
        }
        if (*path == "/api/stream") {
            if (!get) {
                return onlyGet();
            }
            return StartStream(cors);
        }
        // Tried last, so an asset cannot hide an API path. The asset brings its own content type,
        // handed to Send as text because Answer holds only a plain pointer.
        if (const DashboardAsset* asset = FindDashboardAsset(*path)) {
            if (!get) {
                return onlyGet();
            }
            Extra extra = cors;
            if (asset->contentType.rfind("text/html", 0) == 0) {
                extra.push_back({"Content-Security-Policy", kPagePolicy});
            }
            return Send({http::status::ok, std::string(asset->body), nullptr}, extra,
                        std::string(asset->contentType));
        }
        Send(Error(http::status::not_found, "no such path"), cors);
    }

    static Extra Merge(Extra a, const Extra& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    void Post(const std::string& id, const Extra& cors) {
        // Comes before the token check, because an empty token means that writes are off and must
        // not be compared with what a client sends.
        if (server_.token.empty()) {
            return Send(Error(http::status::forbidden,
                              "writes are not allowed (knobs serve --allow-writes)"),
                        cors);
        }
        const std::string_view authorization = request_[http::field::authorization];
        constexpr std::string_view kScheme = "Bearer ";
        // The scheme is matched in any letter case, and at least one character has to follow it:
        // "bearer abc" leaves "abc" to compare, while "Bearer " alone counts as no token.
        const bool bearer = authorization.size() > kScheme.size() &&
                            beast::iequals(authorization.substr(0, kScheme.size()), kScheme);
        if (!bearer || !SameSecret(authorization.substr(kScheme.size()), server_.token)) {
            return Send(Error(http::status::unauthorized,
                              bearer ? "wrong token" : "a set needs Authorization: Bearer TOKEN"),
                        Merge(cors, {{"WWW-Authenticate", "Bearer"}}));
        }
        // The body is looked at only after the token was accepted, and a malformed one is answered
        // here without taking a place in the queue.
        auto parsed = ParseSetBody(request_.body());
        if (const auto* refusal = std::get_if<std::string>(&parsed)) {
            return Send(Error(http::status::bad_request, *refusal), cors);
        }
        SetRequest set = std::get<SetRequest>(std::move(parsed));
        set.item = id;
        RunItemCall(
            [this, set] {
                if (server_.setPause.count() != 0) {
                    std::this_thread::sleep_for(server_.setPause);
                }
                return server_.calls.set(set);
            },
            cors);
    }

    // Queues the call to the owning thread; its answer comes back on this session's strand.
    template <typename Call>
    void RunItemCall(Call call, const Extra& cors) {
        // Counted before the job is queued, so that Serve cannot see zero while a call is on its
        // way. itemAnswer_ tells OnWritten that the write it finishes belongs to such a call.
        // Until then the session starts no read, so request_ keeps the values that Send needs.
        ++server_.itemAnswersDue;
        itemAnswer_ = true;
        auto self = shared_from_this();
        // Called on the owning thread for results and refusals alike. It does not touch the
        // session there but posts to its strand, where Send may use the members.
        auto deliver = [self, cors](Answer answer) {
            asio::post(self->stream_.get_executor(),
                       [self, cors, answer = std::move(answer)] { self->Send(answer, cors); });
        };
        const bool queued = server_.owner.Post(
            {[call, deliver] {
                 Answer answer;
                 try {
                     // The exception must not leave the job, as it would end Owner::Run and the
                     // server with it. A CommandError passes its message on; for other exceptions
                     // the client gets a general text only.
                     answer.body = Dump(call());
                 } catch (const CommandError& error) {
                     answer = Error(StatusOfCommand(error.code()), error.what());
                 } catch (const std::exception&) {
                     answer = Error(http::status::internal_server_error,
                                    "the request failed inside the server");
                 }
                 deliver(std::move(answer));
             },
             [deliver] {
                 deliver(Error(http::status::service_unavailable, "the server is stopping"));
             }});
        if (!queued) {
            // The job was dropped without calling refuse, so the answer is sent from here. This is
            // already the session's strand, and OnWritten lowers the count as for a queued call.
            Send(Error(http::status::service_unavailable, "the server is stopping"), cors);
        }
    }

    void Send(const Answer& answer, const Extra& extra, const std::string& type = "") {
        // Shared, because the asynchronous write only refers to the message: the handler's copy
        // keeps it alive until the write ends. Beast writes HTTP/1.1 as 11.
        auto response = std::make_shared<http::response<http::string_body>>(
            answer.status, request_.version() ? request_.version() : 11);
        response->set("X-Content-Type-Options", "nosniff");
        response->set(http::field::cache_control, "no-store");
        if (!type.empty() || answer.type) {
            response->set(http::field::content_type, type.empty() ? answer.type : type);
        }
        for (const auto& [field, value] : extra) {
            response->set(field, value);
        }
        response->body() = answer.body;
        // Once the server is stopping, every answer is the last on its connection.
        response->keep_alive(keepAlive_ && !server_.stopping);
        // Sets Content-Length from the full body and must come before the body is cleared: a HEAD
        // answer names the length that GET would send.
        response->prepare_payload();
        if (request_.method() == http::verb::head) {
            response->body().clear();
        }
        stream_.expires_after(kWriteTime);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code ec, size_t) {
                              self->OnWritten(ec, response->keep_alive());
                          });
    }

    void OnWritten(beast::error_code ec, bool keepAlive) {
        // Reached after a failed or timed-out write too, so the count goes down even when the
        // client never got its answer.
        if (itemAnswer_) {
            itemAnswer_ = false;
            --server_.itemAnswersDue;
        }
        if (ec || !keepAlive) {
            Close();
            return;
        }
        // Only now is the next request read; one that the client sent early has waited in buffer_
        // or in the socket.
        ReadHeader();
    }

    void StartStream(const Extra& cors) {
        // The place is taken first and given back if there was none, so two sessions on different
        // threads cannot both get the last one. An old value of 15 passes and makes 16; an old
        // value of 16 is refused.
        if (server_.streams.fetch_add(1) >= kStreamClients) {
            --server_.streams;
            keepAlive_ = false;
            return Send(Error(http::status::service_unavailable,
                              fmt::format("at most {} stream clients", kStreamClients)),
                        cors);
        }
        streaming_ = true;
        auto header = std::make_shared<http::response<http::empty_body>>(http::status::ok,
                                                                         request_.version());
        header->set(http::field::content_type, "text/event-stream; charset=utf-8");
        header->set("X-Content-Type-Options", "nosniff");
        header->set(http::field::cache_control, "no-store");
        for (const auto& [field, value] : cors) {
            header->set(field, value);
        }
        // The stream has no Content-Length; its end is the end of the connection.
        header->keep_alive(false);
        // Only the header is written through Beast, the events follow as plain bytes. Header and
        // serializer must both live until that write ends, so the handler captures them.
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
        {
            // The session is listed before it takes the last event, while the sampler stores a new
            // event before it goes through the list. A sample taken at this moment therefore
            // arrives by one way or the other and is not lost.
            std::lock_guard lock(server_.streamMutex);
            auto& list = server_.streamSessions;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [](const std::weak_ptr<Session>& s) { return s.expired(); }),
                       list.end());
            list.push_back(weak_from_this());
            std::lock_guard snapshotLock(server_.snapshotMutex);
            if (server_.event) {
                pending_.push_back(server_.event);
            }
        }
        stream_.expires_after(kWriteTime);
        http::async_write_header(
            stream_, *serializer,
            [self = shared_from_this(), header, serializer](beast::error_code ec, size_t) {
                if (ec) {
                    self->Close();
                    return;
                }
                // From here on Push may write by itself. Both handlers run on the same strand, so
                // events that came in during the header write are sent from here without a second
                // write starting.
                self->headerSent_ = true;
                self->WatchForClose();
                if (!self->pending_.empty()) {
                    self->WriteEvent();
                }
            });
    }

    // A stream client sends nothing more: a read that ends tells that it went away, and the
    // read keeps the session alive between events.
    void WatchForClose() {
        // Reads from the bare socket instead of stream_, so the time limits set for writes do not
        // end this read while the client is rightly silent. What arrives is thrown away.
        stream_.socket().async_read_some(asio::buffer(discard_),
                                         [self = shared_from_this()](beast::error_code ec, size_t) {
                                             if (ec) {
                                                 self->Close();
                                                 return;
                                             }
                                             self->WatchForClose();
                                         });
    }

    void WriteEvent() {
        // Needs a non-empty pending_ and no other write under way, as two writes at once would mix
        // their bytes. The handler goes on until pending_ is empty; after that the next Push
        // starts again.
        auto event = std::move(pending_.front());
        pending_.pop_front();
        writingEvent_ = true;
        stream_.expires_after(kWriteTime);
        asio::async_write(stream_, asio::buffer(*event),
                          [self = shared_from_this(), event](beast::error_code ec, size_t) {
                              self->writingEvent_ = false;
                              if (ec) {
                                  self->Close();
                                  return;
                              }
                              if (!self->pending_.empty()) {
                                  self->WriteEvent();
                              }
                          });
    }

    beast::tcp_stream stream_;
    Server& server_;
    // Kept across requests: a read may bring in more than the message it was meant for.
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::request<http::string_body> request_;
    bool keepAlive_ = true;
    bool itemAnswer_ = false;
    bool streaming_ = false;
    bool headerSent_ = false;
    bool writingEvent_ = false;
    std::deque<std::shared_ptr<const std::string>> pending_;
    char discard_[512];
};

void Accept(tcp::acceptor& acceptor, asio::io_context& io, Server& server) {
    // Waits for one connection and then calls itself for the next. Other errors of a single accept
    // are passed over; only closing the acceptor ends the chain.
    acceptor.async_accept(
        asio::make_strand(io), [&acceptor, &io, &server](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
                return;
            }
            if (!ec) {
                // Read before the Session exists, because its constructor adds itself: at 127 the
                // newcomer is served as the 128th, at 128 it is refused.
                const bool full = server.connections.load() >= kConnections;
                auto session = std::make_shared<Session>(std::move(socket), server);
                if (full) {
                    session->Refuse();
                } else {
                    session->Start();
                }
            }
            Accept(acceptor, io, server);
        });
}

// Publishes a sample to the stream clients on their own strands.
void Publish(Server& server, std::shared_ptr<const std::string> event) {
    // Strong pointers are collected under the lock and used after it is released, so new stream
    // clients do not wait while the event is handed out. All clients share the one string.
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(server.streamMutex);
        for (const auto& weak : server.streamSessions) {
            if (auto session = weak.lock()) {
                sessions.push_back(std::move(session));
            }
        }
    }
    for (auto& session : sessions) {
        session->PushFromAnywhere(event);
    }
}

}  // namespace

// Checks the options, prepares token and socket, and takes a first sample; then the HTTP threads
// start and the calling thread becomes the one that runs item calls and samples until SIGINT or
// SIGTERM. Options that cannot be used and a socket that cannot be opened end in a CommandError
// before anything is served.
int Serve(const PluginHost& host, const tools::BoardLink& board, const ServeOptions& options,
          const ItemCalls& calls) {
    const auto listen = ParseListen(options.listen);
    if (!listen) {
        throw CommandError(kExitUsage, "--listen " + options.listen +
                                           ": give ADDR:PORT, e.g. 127.0.0.1:8086 or [::1]:8086");
    }
    beast::error_code ec;
    // make_address reads numeric addresses only and looks up no names, so localhost is replaced by
    // hand.
    const std::string addressText = listen->host == "localhost" ? "127.0.0.1" : listen->host;
    const asio::ip::address address = asio::ip::make_address(addressText, ec);
    if (ec) {
        throw CommandError(kExitUsage, "--listen " + options.listen +
                                           ": the address is not an IP address or localhost");
    }
    if (!address.is_loopback() && !options.allowRemote) {
        throw CommandError(kExitUsage, "--listen " + options.listen +
                                           " is not a loopback address: give --allow-remote to "
                                           "serve other machines");
    }
    if (!address.is_loopback()) {
        std::cerr << "knobs: warning: serving beyond this machine over plain HTTP: the token and "
                     "every reading cross the network unencrypted\n";
    }

    const std::string& cors = options.cors;
    // The search for a slash starts behind the two of the scheme. Even a single trailing slash is
    // refused: browsers send Origin without one, and Handle compares the texts exactly, so such a
    // value would never match.
    if (!cors.empty() && ((cors.rfind("http://", 0) != 0 && cors.rfind("https://", 0) != 0) ||
                          cors.find('/', cors.find("//") + 2) != std::string::npos)) {
        throw CommandError(kExitUsage, "--cors " + cors +
                                           ": give one exact origin, scheme://host[:port], "
                                           "without a path (never *)");
    }

    Server server(options, calls);
    if (const char* pause = std::getenv("KNOBS_SERVE_SET_PAUSE_MS")) {
        server.setPause = std::chrono::milliseconds(std::strtoul(pause, nullptr, 10));
    }
    // Without --allow-writes the token stays empty, and Post refuses every set because of that.
    if (options.allowWrites) {
        std::string path = options.tokenFile;
        if (path.empty()) {
            const std::string folder = StateFolder();
            std::error_code made;
            std::filesystem::create_directories(folder, made);
            if (made) {
                throw CommandError(kExitNotFound, "state folder " + folder + ": " + made.message());
            }
            path = (std::filesystem::path(folder) / "serve.token").string();
        }
        const Token token = LoadOrCreateToken(path);
        server.token = token.value;
        // The token is printed only in the run that creates it; later runs take it from the file
        // without showing it.
        if (token.created) {
            std::cout << "knobs: new token (kept in " << path << "): " << token.value << '\n';
        }
    }

    // Declared after server, so it is destroyed first: handlers still waiting in it hold sessions,
    // whose destructors count down in server.
    asio::io_context io;
    tcp::acceptor acceptor(io);
    const tcp::endpoint endpoint(address, listen->port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw CommandError(kExitNotFound,
                           "cannot listen on " + options.listen + ": " + ec.message());
    }
    // Read back from the socket, since the system chooses the port when 0 is asked for. The
    // accepted Host and Origin values are built from it.
    const uint16_t port = acceptor.local_endpoint().port();
    server.hosts = AllowedHosts(listen->host, port);
    server.origins = OwnOrigins(server.hosts);

    // The first sample exists before the first request is taken.
    const std::vector<size_t> items = SensorItems(host);
    SensorSampler sampler;
    const auto started = Clock::now();
    bool first = true;
    auto sample = [&] {
        // The first sample shows the board as it is. Each later one first moves the board clock on
        // by the interval, so 500 ms become 500000 us; the cast comes before the multiplication to
        // make the product 64 bits wide.
        if (!first && board.Present()) {
            board.AdvanceUs(uint64_t(options.intervalMs) * 1000);
        }
        first = false;
        // Milliseconds of the board clock if there is a board, otherwise the real time since the
        // start, from a clock that does not jump when the system time is set.
        const uint64_t timeMs =
            board.Present() ? board.NowUs() / 1000
                            : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           Clock::now() - started)
                                           .count());
        auto snapshot = sampler.Render(ReadSensors(host, items), timeMs);
        // The form of a server-sent event: a data line closed by an empty line. The JSON has to be
        // a single line, as a line break inside would cut the event. Built here because snapshot
        // is moved away below.
        auto event = std::make_shared<const std::string>("data: " + snapshot->sensorsJson + "\n\n");
        {
            std::lock_guard lock(server.snapshotMutex);
            server.snapshot = std::move(snapshot);
            server.event = event;
        }
        // Outside the lock on purpose: StartStream takes snapshotMutex while holding streamMutex,
        // and taking them the other way round here could deadlock.
        Publish(server, std::move(event));
    };
    sample();

    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Runs as an ordinary handler on an HTTP thread, not inside the signal itself, so it may lock
    // the owner's mutex. stopping is set first, so that the refusals which Stop sets off already
    // close their connections.
    signals.async_wait([&server, &acceptor](beast::error_code e, int) {
        if (!e) {
            server.stopping = true;
            server.owner.Stop();
            beast::error_code ignored;
            acceptor.close(ignored);
        }
    });
    Accept(acceptor, io, server);
    std::cout << fmt::format("knobs: serving http://{}/ (Ctrl-C stops)", server.hosts.front())
              << std::endl;

    // Answers of item calls come from the owning thread while no socket operation may be
    // pending: the HTTP threads keep running until the end.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < kHttpThreads; ++i) {
        threads.emplace_back([&io] { io.run(); });
    }
    // With --board-time and an interval of 1000 ms, the board clock moves on a second about every
    // 10 ms of real time, as far as the samples themselves are quick enough.
    const Clock::duration pace =
        options.boardTime ? Clock::duration(kBoardTimePause)
                          : Clock::duration(std::chrono::milliseconds(options.intervalMs));
    // Blocks until the signal handler calls Stop. When it returns, the jobs that were still queued
    // have been refused, and those answers are on their way.
    server.owner.Run(pace, sample);

    // Stopping: the answers of the item calls already run leave first, then every connection
    // is closed.
    const auto drainUntil = Clock::now() + kDrainTime;
    // The HTTP threads are still writing meanwhile. Stream clients are not counted, so they do not
    // delay the end, and a client that takes no answer holds it up for three seconds at most.
    while (server.itemAnswersDue.load() > 0 && Clock::now() < drainUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    work.reset();
    // Drops what is still pending, open streams included. The threads must be joined before
    // returning, because they use io and server, which live on this stack.
    io.stop();
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::cout << "knobs: stopped" << std::endl;
    return kExitOk;
}

}  // namespace knobs
