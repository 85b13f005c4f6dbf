// JSON text of romflash-tool's answers. Paths and messages may hold bytes that are not UTF-8 (a
// file name made on a system with another encoding); JSON text must be UTF-8, so each invalid
// byte is written as U+FFFD instead of failing the output.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace romflash_tool {

std::string JsonText(const nlohmann::ordered_json& json, int indent = -1);

}  // namespace romflash_tool
