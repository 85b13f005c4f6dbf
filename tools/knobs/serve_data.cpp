/*
 * Turns sensor readings into the texts a server hands out, and holds the token, address and header
 * checks around them. Render makes one snapshot per sample: a JSON object for each visible sensor,
 * the JSON list of them and the Prometheus text, so that answers share finished strings instead of
 * formatting again. The lowest and highest values live in the sampler between calls, while a
 * snapshot is const once returned. On the address side ParseListen strips the brackets of an IPv6
 * host, AllowedHosts puts them back, and OwnOrigins builds on that list. Malformed input gives
 * nullopt or nullptr; trouble with the token file throws CommandError.
 */
#include "tools/knobs/serve_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
#else
#include <sys/random.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/items/command_error.h"

namespace knobs {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Compared in FamilyOf with bits 16 to 23 of an item id: 0x06030012 gives 0x03, a temperature.
constexpr uint32_t kKindVoltage = 0x02;
constexpr uint32_t kKindTemperature = 0x03;

struct Family {
    const char* kind;    // "kind" of the JSON object
    const char* metric;  // Prometheus family
    const char* help;
};
constexpr Family kTemperature{"temperature", "knobs_temp_celsius",
                              "Temperature sensor reading in degrees Celsius."};
constexpr Family kFan{"fan", "knobs_fan_rpm", "Fan speed in revolutions per minute."};
constexpr Family kVoltage{"voltage", "knobs_in_volts", "Voltage input reading in volts."};
constexpr Family kPower{"power", "knobs_power_watts", "Package power draw in watts."};
// The order of the blocks in the metrics text. FamilyOf returns references to these same objects
// and Render finds their index by address, so a family that FamilyOf can return must also be
// listed here, or the index would run past the samples array.
constexpr const Family* kFamilies[] = {&kTemperature, &kFan, &kVoltage, &kPower};

// The package power reading is the one sensor in watts; the others follow their item's kind.
const Family& FamilyOf(const SensorReading& r) {
    if (r.unit == "W") {
        return kPower;
    }
    switch (r.id >> 16 & 0xFF) {
        case kKindTemperature:
            return kTemperature;
        case kKindVoltage:
            return kVoltage;
        // Whatever is neither watts, temperature nor voltage counts as a fan, so another kind of
        // item needs its own case before it is passed in.
        default:
            return kFan;
    }
}

// A missing number becomes null, so the key stays in the object for readers that expect it.
Json Number(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::string HexId(uint32_t id) {
    return fmt::format("0x{:08X}", id);
}

// Label values escape backslash, double quote and line feed.
std::string LabelValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Compact, on one line. Invalid UTF-8 in a sensor name is replaced with U+FFFD; the default
// handler would throw and lose the whole sample.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Unset and empty variables look the same to the callers, which test for empty.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string RandomHex() {
    std::array<unsigned char, 32> bytes{};
#ifdef _WIN32
    // rand_s gives 32 bits a call, so eight calls fill the 32 bytes.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        unsigned int word = 0;
        if (rand_s(&word) != 0) {
            throw CommandError(kExitItemFailed, "the system gave no random numbers for a token");
        }
        std::memcpy(bytes.data() + i, &word, 4);
    }
#else
    // getrandom may return fewer bytes than asked or be interrupted by a signal. The loop goes on
    // behind the bytes it has; EINTR counts as no progress, and other errors throw.
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno != EINTR) {
            throw CommandError(kExitItemFailed, "the system gave no random numbers for a token");
        }
        filled += got < 0 ? 0 : size_t(got);
    }
#endif
    std::string hex;
    // Two digits per byte, leading zero kept (0x0A gives "0a"), so the text has 64 characters.
    for (unsigned char b : bytes) {
        hex += fmt::format("{:02x}", b);
    }
    return hex;
}

}  // namespace

// Names are tried before ids, so a sensor whose name happens to be all hex digits is still found
// by its name.
const SensorSnapshot::Entry* SensorSnapshot::Find(std::string_view text) const {
    for (const Entry& entry : sensors) {
        if (entry.name == text) {
            return &entry;
        }
    }
    std::string_view digits = text;
    // A bare "0x" keeps its prefix and then fails the digit check below on the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
    }
    // Eight digits at most, so the number fits the 32-bit id. Leading zeros may be left out:
    // "6030012" finds 0x06030012.
    if (digits.empty() || digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), IsHex)) {
        return nullptr;
    }
    // strtoul needs a terminated string, which a string_view does not promise, hence the copy.
    const uint32_t id = uint32_t(std::strtoul(std::string(digits).c_str(), nullptr, 16));
    for (const Entry& entry : sensors) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// Changes ranges_ without a lock, so calls must not overlap. Each call builds a new snapshot; a
// reader that still holds an earlier one is not disturbed.
std::shared_ptr<const SensorSnapshot> SensorSampler::Render(
    const std::vector<SensorReading>& readings, uint64_t timeMs) {
    auto snapshot = std::make_shared<SensorSnapshot>();
    snapshot->timeMs = timeMs;
    Json list = Json::array();
    std::string samples[std::size(kFamilies)];
    for (const SensorReading& r : readings) {
        // A fan the firmware marks absent has no reading to serve.
        if (r.hidden) {
            continue;
        }
        const Family& family = FamilyOf(r);
        const std::optional<double>& value = r.value;
        // Ranges are matched by id and not by position, so readings may change their order, and
        // fans may turn hidden or visible, between samples.
        auto range = std::find_if(ranges_.begin(), ranges_.end(),
                                  [&r](const Range& known) { return known.id == r.id; });
        // A failed reading leaves the range alone: the object then has a null value beside the min
        // and max of earlier samples.
        if (value) {
            if (range == ranges_.end()) {
                ranges_.push_back({r.id, *value, *value});
                // push_back may have moved the vector's storage, so the iterator is taken anew.
                range = ranges_.end() - 1;
            } else {
                range->min = std::min(range->min, *value);
                range->max = std::max(range->max, *value);
            }
        }
        // False until the sensor has had its first good reading; min and max are null that long.
        const bool known = range != ranges_.end();
        Json object = {
            {"id", HexId(r.id)},
            {"name", r.name},
            {"kind", family.kind},
            {"value", Number(value)},
            {"unit", r.unit},
            {"status", r.status},
            {"lower", Number(r.lowerValue)},
            {"upper", Number(r.upperValue)},
            {"alarm", r.alarm},
            {"min", known ? Json(range->min) : Json(nullptr)},
            {"max", known ? Json(range->max) : Json(nullptr)},
        };
        // The text must be made before the next line moves the object into the list.
        snapshot->sensors.push_back({r.id, r.name, Dump(object)});
        list.push_back(std::move(object));
        // A failed reading has no sample: an absent series, never a made-up 0.
        if (value) {
            // The position of the family by address: a fan gives 1. Samples are gathered per
            // family because the text format wants the lines of one metric together below its HELP
            // and TYPE lines.
            const size_t f = size_t(std::find(std::begin(kFamilies), std::end(kFamilies), &family) -
                                    std::begin(kFamilies));
            // Doubled braces are fmt's escape for single ones. A line reads like
            // knobs_temp_celsius{sensor="CPU",id="0x06030012"} 45.5.
            samples[f] += fmt::format("{}{{sensor=\"{}\",id=\"{}\"}} {}\n", family.metric,
                                      LabelValue(r.name), HexId(r.id), *value);
        }
    }
    snapshot->sensorsJson = Dump(Json{{"time_ms", timeMs}, {"sensors", std::move(list)}});
    // The HELP and TYPE lines are written even for a family that has no sample this time.
    for (size_t f = 0; f < std::size(kFamilies); ++f) {
        snapshot->metrics += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", kFamilies[f]->metric,
                                         kFamilies[f]->help, kFamilies[f]->metric);
        snapshot->metrics += samples[f];
    }
    return snapshot;
}

std::string StateFolder() {
    // Taken as it is, without a "knobs" folder appended as for the variables below. Nothing here
    // creates the folder.
    if (const std::string dir = Env("KNOBS_STATE_DIR"); !dir.empty()) {
        return dir;
    }
#ifdef _WIN32
    if (const std::string dir = Env("LOCALAPPDATA"); !dir.empty()) {
        return (fs::path(dir) / "knobs").string();
    }
#endif
    if (const std::string dir = Env("XDG_STATE_HOME"); !dir.empty()) {
        return (fs::path(dir) / "knobs").string();
    }
    if (const std::string home = Env("HOME"); !home.empty()) {
        return (fs::path(home) / ".local" / "state" / "knobs").string();
    }
    // With none of the variables set the result depends on the directory the program was started
    // in.
    return (fs::current_path() / "knobs").string();
}

// O_EXCL joins the test for the file and its creation in one step: of two processes starting
// together only one creates it, the other gets EEXIST and goes on to read. A missing parent folder
// is not created and ends in the errno message below.
Token LoadOrCreateToken(const std::string& path) {
    Token token;
#ifdef _WIN32
    // The file's folder (the user's local application data) keeps others out on Windows.
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
    if (fd >= 0) {
        token.value = RandomHex();
        token.created = true;
        const std::string line = token.value + "\n";
#ifdef _WIN32
        const bool written = _write(fd, line.data(), unsigned(line.size())) == int(line.size());
        _close(fd);
#else
        // The mode given to open is masked by the umask: set it as such.
        const bool written =
            fchmod(fd, 0600) == 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
        close(fd);
#endif
        if (!written) {
            // A partly written file would pass for a token at the next start, so it is removed.
            // The error_code form keeps a failed removal from throwing in place of the
            // CommandError.
            std::error_code ignored;
            fs::remove(path, ignored);
            throw CommandError(kExitNotFound, "token file " + path + ": cannot be written");
        }
        return token;
    }
    // EEXIST is the normal case of a later start. Other errors end here, while errno is still that
    // of the open above.
    if (errno != EEXIST) {
        throw CommandError(kExitNotFound,
                           fmt::format("token file {}: {}", path, std::strerror(errno)));
    }
#ifndef _WIN32
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        throw CommandError(kExitNotFound,
                           fmt::format("token file {}: {}", path, std::strerror(errno)));
    }
    // Tests the bits of group and others: 0640 leaves 040 and is refused, 0600 and 0400 pass.
    if ((info.st_mode & 077) != 0) {
        throw CommandError(kExitUsage,
                           fmt::format("token file {} has mode {:04o}: others may read or "
                                       "change it (chmod 600 {})",
                                       path, info.st_mode & 07777, path));
    }
#endif
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Drops the line end written at creation, and also the CRLF or trailing blanks an editor may
    // leave.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    // The stream state covers a file that could not be opened. A blank or control character left
    // inside the text, such as the break before a second line, is refused.
    if (!in || text.empty() ||
        std::any_of(text.begin(), text.end(), [](char c) { return c <= ' ' || c == 0x7F; })) {
        throw CommandError(kExitUsage,
                           "token file " + path + " holds no token (one line, no spaces)");
    }
    token.value = text;
    return token;
}

// The loop runs over the longer text and gathers differences without leaving early. The lengths
// must be compared separately: missing bytes count as 0, so a text with an extra NUL at its end
// would otherwise equal the one without.
bool SameSecret(std::string_view a, std::string_view b) {
    const size_t n = std::max(a.size(), b.size());
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? a[i] : 0;
        const unsigned char y = i < b.size() ? b[i] : 0;
        differ |= x ^ y;
    }
    return differ == 0;
}

std::optional<ListenAddress> ParseListen(const std::string& text) {
    // The last colon is the separator, as an IPv6 host has colons of its own: "[::1]:8080" splits
    // into "[::1]" and "8080".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // Five digits cannot overflow strtoul; 99999 gets through here and fails the range check
    // below. Port 0 is accepted.
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
    if (number > 65535) {
        return std::nullopt;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // an IPv6 address needs its brackets
    }
    // Catches ":80" and "[]:80". Apart from colons and brackets the host text is not checked here.
    if (host.empty()) {
        return std::nullopt;
    }
    return ListenAddress{host, uint16_t(number)};
}

std::vector<std::string> AllowedHosts(const std::string& listenHost, uint16_t port) {
    std::vector<std::string> hosts = {fmt::format("127.0.0.1:{}", port),
                                      fmt::format("localhost:{}", port),
                                      fmt::format("[::1]:{}", port)};
    // A colon in the host marks IPv6, whose brackets ParseListen took off; a Host header carries
    // them.
    const std::string own = listenHost.find(':') != std::string::npos
                                ? fmt::format("[{}]:{}", listenHost, port)
                                : fmt::format("{}:{}", listenHost, port);
    // The listen address goes first, unless it is one of the loopback names already listed, so
    // there are three or four entries and no duplicate.
    if (std::find(hosts.begin(), hosts.end(), own) == hosts.end()) {
        hosts.insert(hosts.begin(), own);
    }
    return hosts;
}

std::vector<std::string> OwnOrigins(const std::vector<std::string>& hosts) {
    std::vector<std::string> origins;
    for (const std::string& host : hosts) {
        origins.push_back("http://" + host);
    }
    return origins;
}

// Decodes in one pass, so a decoded percent sign starts no new escape: "%2541" becomes "%41". A
// plus sign stays a plus sign.
std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: at the end of the text "%4" is refused, "%41" gives "A".
        if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
            return std::nullopt;
        }
        const char c = char(std::strtoul(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
        if (c == '\0') {
            return std::nullopt;
        }
        out += c;
        i += 2;
    }
    return out;
}

}  // namespace knobs
