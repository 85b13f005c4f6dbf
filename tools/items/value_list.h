// Value lists that block-valued items answer a get with: entries of seven words (key, value
// index, then flags, default, minimum, step and count with their descriptor meaning), read
// like small items of their own. The CPU-internal voltage items are known by id, so their
// entries get names and millivolts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/items/item_info.h"
#include "tools/items/scaled_text.h"

namespace knobs {

inline constexpr size_t kEntryWords = 7;

struct ValueEntry {
    uint32_t key = 0;
    std::optional<std::string> name;  // "offset", "target", "mode" on the known items
    int32_t index = 0;                // the value word
    ItemInfo field;                   // flags, defaultValue, minimum, step, count of the entry
    DecodedValue decoded;             // the index as a setting
    DecodedValue defaultDecoded;      // the entry's default as a setting
    // The settings the index reaches; on a target entry index 0 means "no target" and sits
    // outside the walk, so the walk starts at index 1 and `text` names the 0 in front.
    std::optional<RangeText> range;
};

// The entries of `words` (the words before the end mark). None when the words are not a
// whole, non-empty number of entries.
std::optional<std::vector<ValueEntry>> DecodeValueList(uint32_t itemId,
                                                       const std::vector<uint32_t>& words);

}  // namespace knobs
