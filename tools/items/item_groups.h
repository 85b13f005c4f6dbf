// Names of the item groups (the identifier's top byte) for the group headers of `list`, and
// the filters of `list`: a word of the name, a group, a kind.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "tools/items/item_info.h"

namespace knobs {

inline uint32_t GroupOf(uint32_t id) {
    return id >> 24;
}
// "fan control" for 0x04; none for groups without a name.
std::optional<std::string> GroupName(uint32_t group);
// "group 0x04 fan control" or "group 0x07".
std::string GroupTitle(uint32_t group);

// A --group argument: the group number (decimal or 0x-hex) or its name, case-insensitive.
std::optional<uint32_t> ParseGroup(const std::string& text);
// A --kind argument: the kind's name ("fan speed", "voltage") or number; case-insensitive.
std::optional<uint32_t> ParseKind(const std::string& text);

struct ItemFilter {
    std::string word;  // a word of the name, case-insensitive; empty: every item
    std::optional<uint32_t> group;
    std::optional<uint32_t> kind;
};
bool Matches(const ItemInfo& item, const ItemFilter& filter);

}  // namespace knobs
