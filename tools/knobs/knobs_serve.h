// knobs serve: the sensors, the items and the dashboard page over HTTP on loopback. One thread
// (the caller's, which loaded the plug-in) owns the plug-in and the virtual board: it samples
// the sensors every interval and runs item gets and sets one at a time; the HTTP threads answer
// sensor requests from the last sample.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/host/board_link.h"
#include "tools/host/plugin_host.h"

namespace knobs {

struct ServeOptions {
    std::string listen = "127.0.0.1:8086";
    bool allowRemote = false;
    uint32_t intervalMs = 1000;
    bool allowWrites = false;
    std::string tokenFile;   // empty: serve.token in the state folder
    std::string cors;        // one exact origin allowed besides the page's own
    bool boardTime = false;  // the interval passes on the board clock only
};

// A set as POST /api/items/{id} asks for it: value is the text `knobs set` takes (a number's
// decimal digits for a JSON number), or a block in the form named.
struct SetRequest {
    std::string item;
    std::string value;
    std::optional<std::string> blockForm;  // "pairs", "words" or "bytes"
    bool save = false;
    bool apply = false;
};

// The item commands of the CLI, run on the owning thread; each answers the object its --json
// form prints, or throws CommandError as the command does.
struct ItemCalls {
    std::function<nlohmann::ordered_json()> list;
    std::function<nlohmann::ordered_json(const std::string& item)> get;
    std::function<nlohmann::ordered_json(const SetRequest& request)> set;
};

// Runs until SIGINT or SIGTERM; returns the exit code. Throws CommandError for options it
// refuses (a remote address without allowRemote, a token file others can read).
int Serve(const PluginHost& host, const tools::BoardLink& board, const ServeOptions& options,
          const ItemCalls& calls);

}  // namespace knobs
