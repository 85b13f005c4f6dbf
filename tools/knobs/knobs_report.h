// What the knobs commands of their own files (defaults, restore) hand back to the program:
// the text, the JSON document and the exit code, printed as the other commands' are.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "tools/items/command_error.h"
#include "tools/items/item_info.h"

namespace knobs {

struct Report {
    std::string text;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    int exitCode = kExitOk;
    std::string note;  // one line for stderr in text mode
};

// Items a user sets: registered, neither hidden (group headers, meta items, the staged ratio
// items, controls the hardware lacks) nor read-only, and no reading ("PPT Value[W]").
bool IsSetting(const ItemInfo& item);

}  // namespace knobs
