/*
 * Splits the flat word list of a block-valued item into entries and decodes each as a small item
 * of its own. DecodeValueList fills the entry's ItemInfo first, because the index, the default and
 * the range are all decoded from it. For the ids of the internal voltages, Annotate then adds
 * names and units and rewrites the target entry, whose index 0 stands for no target.
 */
#include "tools/items/value_list.h"

#include <fmt/format.h>

namespace knobs {
namespace {

// The four CPU-internal voltage items: keys 0 offset, 1 target, 2 mode. Offset and target
// are millivolts; a target index of 0 asks for no target at all (0 mV), not for the minimum.
constexpr uint32_t kInternalVoltageIds[] = {0x030D0012, 0x030D0022, 0x030D0026, 0x030D0028};
constexpr uint32_t kKeyOffset = 0;
constexpr uint32_t kKeyTarget = 1;
constexpr uint32_t kKeyMode = 2;

bool IsInternalVoltage(uint32_t id) {
    for (uint32_t known : kInternalVoltageIds) {
        if (known == id) {
            return true;
        }
    }
    return false;
}

// Index 0 is still decoded, but just to borrow its exponent: the mantissa becomes 0 and the text
// is formatted again with that exponent.
DecodedValue DecodeTarget(const ItemInfo& field, int32_t index) {
    if (index != 0) {
        return DecodeValue(field, index);
    }
    DecodedValue none = DecodeValue(field, 0);
    none.mantissa = 0;
    none.text = FormatScaled(0, none.exponent);
    return none;
}

void Annotate(ValueEntry& entry) {
    static constexpr const char* kNames[] = {"offset", "target", "mode"};
    if (entry.key > kKeyMode) {
        return;
    }
    entry.name = kNames[entry.key];
    if (entry.key == kKeyMode) {
        return;
    }
    entry.decoded.unit = "mV";
    entry.defaultDecoded.unit = "mV";
    if (entry.key != kKeyTarget) {
        return;
    }
    // DecodeTarget answers a whole new DecodedValue, so the unit set above is lost and is set
    // again after each call.
    entry.decoded = DecodeTarget(entry.field, entry.index);
    entry.decoded.unit = "mV";
    entry.defaultDecoded = DecodeTarget(entry.field, entry.field.defaultValue);
    entry.defaultDecoded.unit = "mV";
    const ItemInfo& f = entry.field;
    const int32_t exponent = entry.decoded.exponent;
    const std::string zero = FormatScaled(0, exponent);
    // With a count of 0 or 1 there is no index 1 to start the walk from, so zero is both ends of
    // the range.
    if (f.count <= 1) {
        entry.range = RangeText{zero, zero, FormatScaled(f.step, exponent), zero};
        return;
    }
    RangeText range;
    range.first = FormatScaled(IndexMantissa(f.minimum, f.step, 1), exponent);
    range.last = FormatScaled(IndexMantissa(f.minimum, f.step, f.count - 1), exponent);
    range.step = FormatScaled(f.step, exponent);
    // A count of 2 leaves indexes 0 and 1, so the text names two values; from 3 on it gives the
    // walk from index 1 to count - 1.
    range.text = f.count == 2 ? fmt::format("{} or {}", zero, range.first)
                              : fmt::format("{} or {} … {} step {}", zero, range.first, range.last,
                                            range.step);
    entry.range = range;
}

}  // namespace

std::optional<std::vector<ValueEntry>> DecodeValueList(uint32_t itemId,
                                                       const std::vector<uint32_t>& words) {
    // 14 words make two entries; 15 words, or none, give no list, so the loop below can read seven
    // words from each start.
    if (words.empty() || words.size() % kEntryWords != 0) {
        return std::nullopt;
    }
    std::vector<ValueEntry> entries;
    for (size_t at = 0; at < words.size(); at += kEntryWords) {
        ValueEntry entry;
        entry.key = words[at];
        entry.index = int32_t(words[at + 1]);
        entry.field.id = itemId;
        entry.field.flags = words[at + 2];
        entry.field.defaultValue = int32_t(words[at + 3]);
        entry.field.minimum = words[at + 4];
        entry.field.step = int32_t(words[at + 5]);
        entry.field.count = int32_t(words[at + 6]);
        entry.decoded = DecodeValue(entry.field, entry.index);
        entry.defaultDecoded = DecodeValue(entry.field, entry.field.defaultValue);
        entry.range = DescribeRange(entry.field.minimum, entry.field.step, entry.field.count);
        if (IsInternalVoltage(itemId)) {
            Annotate(entry);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace knobs
