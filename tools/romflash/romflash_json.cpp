#include "tools/romflash/romflash_json.h"

namespace romflash_tool {

std::string JsonText(const nlohmann::ordered_json& json, int indent) {
    return json.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace romflash_tool
