// VALUE of a set as a user types it: an index, an option label, or a quantity in the item's
// own unit ("1.35V", "1350mV", "45W", "x50", "600MHz"), turned into the index the plug-in
// takes, with the item's range checked before anything is sent.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/items/item_block.h"
#include "tools/items/item_info.h"

namespace knobs {

// The unit an index-valued setting's minimum and step are counted in, where the catalogue
// fixes it: "mV" for the tuning voltages, "MHz" for the graphics frequency, "W" for the power
// limit, "x" for core and cache ratios. None for every other item.
std::optional<std::string> SettingUnit(const ItemInfo& item);

struct ValueRefused {
    std::string reason;  // why, with the valid values nearest to what was asked
};
using ValueParse = std::variant<uint32_t, ValueRefused>;

// None when `text` carries no unit (an index or a label: see ParseValue). Otherwise the index
// of that quantity, or why it cannot be set: a unit the item does not take, a quantity between
// two steps (both named), or outside the range (the range named).
std::optional<ValueParse> ParseQuantity(const ItemInfo& item, const std::string& text);
// The same against a unit given by the caller (value-list entries carry no id of their own).
std::optional<ValueParse> ParseQuantityIn(const ItemInfo& item, const std::string& text,
                                          const std::optional<std::string>& unit);

// Fills in the pairs of `block` given as quantities, from the value list the item answered
// (`words`, before the end mark): offsets and targets of the internal voltages take mV or V,
// a target of 0 mV asking for none. Then checks every pair's index against its entry's count.
// Returns why the block cannot be sent, none when it can.
std::optional<std::string> ResolvePairQuantities(const ItemInfo& item,
                                                 const std::vector<uint32_t>& words, Block& block);

// Why an index cannot be sent to the item, none when it can: outside 0 … count-1 of an item
// that publishes a count, or an option the item does not offer.
std::optional<std::string> IndexRefusal(const ItemInfo& item, uint32_t index);

}  // namespace knobs
