// What knobs serve answers, free of the HTTP library: the sensor snapshot in its JSON and
// Prometheus forms, the token and the checks of Host and Origin.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/knobs/sensor_watch.h"

namespace knobs {

// One sample, rendered once by the sampling thread and shared by every answer made from it.
struct SensorSnapshot {
    uint64_t timeMs = 0;
    std::string sensorsJson;  // {"time_ms":…,"sensors":[…]}
    struct Entry {
        uint32_t id;
        std::string name;
        std::string json;  // the one sensor's object
    };
    std::vector<Entry> sensors;
    std::string metrics;  // Prometheus text format
    // The entry the path's id names: "0x06030012" (any letter case, 0x optional) or the name.
    const Entry* Find(std::string_view idOrName) const;
};

// Renders samples (the hidden fans left out) and keeps each sensor's lowest and highest value
// over the samples so far.
class SensorSampler {
public:
    std::shared_ptr<const SensorSnapshot> Render(const std::vector<SensorReading>& readings,
                                                 uint64_t timeMs);

private:
    struct Range {
        uint32_t id;
        double min;
        double max;
    };
    std::vector<Range> ranges_;
};

// The folder knobs keeps its files in: KNOBS_STATE_DIR, else %LOCALAPPDATA%\knobs (Windows),
// $XDG_STATE_HOME/knobs, ~/.local/state/knobs.
std::string StateFolder();

struct Token {
    std::string value;
    bool created = false;  // new: the caller prints it once
};
// The token in path: created with 32 random bytes of the system in hex, mode 0600, when the
// file is missing; read when present. Throws CommandError when others may read or write the
// file, or it holds no token.
Token LoadOrCreateToken(const std::string& path);
// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);

// "ADDR:PORT" with ADDR an IPv4 address, "[IPv6]" or "localhost"; nullopt when malformed.
struct ListenAddress {
    std::string host;  // without brackets
    uint16_t port;
};
std::optional<ListenAddress> ParseListen(const std::string& text);

// The Host header values a request may carry: the listen address and the loopback names with
// the port the server listens on.
std::vector<std::string> AllowedHosts(const std::string& listenHost, uint16_t port);
// The page's own origins ("http://" and each allowed host).
std::vector<std::string> OwnOrigins(const std::vector<std::string>& hosts);

// %XX decoded; nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace knobs
