// Resolving the ITEM and VALUE arguments of the command line against the registered items.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/items/item_info.h"

namespace knobs {

struct ItemFound {
    size_t index;  // into the catalogue, which is in registration order
};
struct ItemUnknown {};
struct ItemAmbiguous {
    std::vector<uint32_t> candidates;  // ids of every item carrying the name
};
using ItemMatch = std::variant<ItemFound, ItemUnknown, ItemAmbiguous>;

// "0x10080003" is always an id. Otherwise an exact, case-sensitive name wins, and failing
// that hex digits without the prefix are taken as an id.
ItemMatch FindItem(const std::vector<ItemInfo>& catalogue, const std::string& text);

// Names of items a mistyped ITEM may have meant: the same name in other letter case, a name
// a few letters away, or one that contains the text; best first, at most `limit`.
std::vector<size_t> SuggestItems(const std::vector<ItemInfo>& catalogue, const std::string& text,
                                 size_t limit = 3);

// "0x%08X" of every id, comma-separated, for messages.
std::string JoinIds(const std::vector<uint32_t>& ids);

// VALUE of a set: an exact option label of the item (first index carrying it), a decimal
// integer (-2147483648 … 4294967295) or 0x-hex (up to 0xFFFFFFFF). None when malformed.
std::optional<uint32_t> ParseValue(const ItemInfo& item, const std::string& text);

}  // namespace knobs
