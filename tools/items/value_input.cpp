/*
 * Converts quantities as a user types them, such as "-50mV" or "x57", into the index an item
 * takes, and explains a refusal with the item's range or nearest values. SettingUnit decides
 * whether an item has a unit, and ParseQuantityIn does the conversion in whole-number arithmetic.
 * ResolvePairQuantities applies it to key and value pairs, using the value list the item answered.
 * IndexRefusal covers input that is already an index.
 */
#include "tools/items/value_input.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "plugin/framework/item_records.h"
#include "plugin/framework/scaled_number.h"
#include "tools/items/scaled_text.h"
#include "tools/items/value_list.h"

namespace knobs {
namespace {

// Settings whose unit the catalogue fixes, beyond the voltages of the tuning group.
struct UnitRow {
    uint32_t id;
    const char* unit;
};
constexpr UnitRow kSettingUnits[] = {
    {0x03010060, "MHz"},  // CPU Graphics Frequency: ratio x 100 MHz
    {0x03060013, "x"},    // Performance Core Ratio
    {0x03060015, "x"},    // Efficient Core Ratio
    {0x030600FD, "x"},    // CPU Cache Ratio
    {0x030600F9, "x"},    // Default Performance Core Ratio
    {0x0B060081, "W"},    // PPT Limit[W]
};
constexpr uint32_t kTuningGroup = 0x03;

// A suffix the user may type and its power of ten relative to the setting's unit.
struct Suffix {
    std::string_view text;
    int32_t exponent;
};

// The match is exact and case-sensitive: for a setting in mV, "V" gives 3 and "mV" gives 0, while
// "mv" gives no result.
std::optional<int32_t> SuffixExponent(std::string_view unit, std::string_view typed) {
    static constexpr struct {
        std::string_view unit;
        Suffix suffix;
    } kSuffixes[] = {
        {"mV", {"mV", 0}},   {"mV", {"V", 3}}, {"MHz", {"MHz", 0}},
        {"MHz", {"GHz", 3}}, {"W", {"W", 0}},  {"x", {"x", 0}},
    };
    for (const auto& row : kSuffixes) {
        if (row.unit == unit && row.suffix.text == typed) {
            return row.suffix.exponent;
        }
    }
    return std::nullopt;
}

// An exact decimal: digits x 10^exponent.
struct Decimal {
    int64_t digits;
    int32_t exponent;
};

// Reads an optional sign, digits and at most one point: "1.25" becomes digits 125 with exponent
// -2. A second point falls through to the digit test and is refused.
std::optional<Decimal> ParseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    Decimal value{0, 0};
    bool seenDigit = false;
    bool seenPoint = false;
    for (char c : text) {
        if (c == '.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        // The size is tested before multiplying, so times ten plus a digit still fits in 64 bits.
        if (c < '0' || c > '9' || value.digits > INT64_MAX / 100) {
            return std::nullopt;
        }
        value.digits = value.digits * 10 + (c - '0');
        value.exponent -= seenPoint ? 1 : 0;
        seenDigit = true;
    }
    // Catches empty text, a lone sign and a lone point, which the loop lets through.
    if (!seenDigit) {
        return std::nullopt;
    }
    value.digits = negative ? -value.digits : value.digits;
    return value;
}

// The quantity as a mantissa at `exponent`, none when it does not fall on that grid.
std::optional<int64_t> MantissaAt(Decimal value, int32_t exponent) {
    int64_t digits = value.digits;
    for (int32_t e = value.exponent; e > exponent; --e) {
        if (digits > INT64_MAX / 10 || digits < INT64_MIN / 10) {
            return std::nullopt;
        }
        digits *= 10;
    }
    for (int32_t e = value.exponent; e < exponent; ++e) {
        if (digits % 10 != 0) {
            return std::nullopt;
        }
        digits /= 10;
    }
    return digits;
}

std::string ValueWithUnit(const ItemInfo& item, int64_t index, const std::string& unit) {
    const std::string number = FormatScaled(IndexMantissa(item.minimum, item.step, index),
                                            DecodeScaled(item.minimum).exponent);
    return unit == "x" ? "x" + number : number + " " + unit;
}

std::string RangeWithUnit(const ItemInfo& item, const std::string& unit) {
    return fmt::format("{} … {} in steps of {}", ValueWithUnit(item, 0, unit),
                       ValueWithUnit(item, item.count - 1, unit),
                       FormatScaled(item.step, DecodeScaled(item.minimum).exponent));
}

}  // namespace

std::optional<std::string> SettingUnit(const ItemInfo& item) {
    // ParseQuantityIn divides by the step and compares with the count, so a unit is offered only
    // where both are positive. Items with labelled options are chosen by label or index instead.
    if (item.options || item.count <= 0 || item.step <= 0) {
        return std::nullopt;
    }
    for (const UnitRow& row : kSettingUnits) {
        if (row.id == item.id) {
            return row.unit;
        }
    }
    if (ItemGroup(item.id) == kTuningGroup && ItemKind(item.id) == ITEM_KIND_VOLTAGE) {
        return "mV";
    }
    return std::nullopt;
}

std::optional<ValueParse> ParseQuantity(const ItemInfo& item, const std::string& text) {
    return ParseQuantityIn(item, text, SettingUnit(item));
}

namespace {
constexpr uint32_t kTargetKey = 1;
}  // namespace

// Replaces the typed quantities in `block` with indexes; an empty result means success, otherwise
// it is the error text. `values` alternates key and index, so pair 1 has its key at 2 and its
// index at 3. After an error some pairs may already be converted while `buffer` is not rebuilt, so
// the block should not be used.
std::optional<std::string> ResolvePairQuantities(const ItemInfo& item,
                                                 const std::vector<uint32_t>& words, Block& block) {
    const auto entries = DecodeValueList(item.id, words);
    if (!entries) {
        return fmt::format("item 0x{:08X} answered no value list to convert quantities with",
                           item.id);
    }
    const auto entryOf = [&](uint32_t key) -> const ValueEntry* {
        for (const ValueEntry& entry : *entries) {
            if (entry.key == key) {
                return &entry;
            }
        }
        return nullptr;
    };
    for (const auto& [pair, text] : block.quantities) {
        const uint32_t key = block.values[2 * pair];
        const ValueEntry* entry = entryOf(key);
        const bool inMillivolts = entry && entry->decoded.unit == "mV";
        if (!inMillivolts) {
            return fmt::format("\"{}\": key {} of item 0x{:08X} takes an index, not a quantity",
                               text, key, item.id);
        }
        // A target of 0 mV is index 0, "no target"; other targets walk from the minimum.
        const auto number =
            ParseDecimal(std::string_view(text).substr(0, text.find_first_not_of("+-0123456789.")));
        if (key == kTargetKey && number && number->digits == 0) {
            block.values[2 * pair + 1] = 0;
            continue;
        }
        const auto parsed = ParseQuantityIn(entry->field, text, std::string("mV"));
        if (!parsed) {
            return fmt::format("\"{}\" is not a quantity", text);
        }
        if (const auto* refused = std::get_if<ValueRefused>(&*parsed)) {
            return fmt::format("key {}: {}", key, refused->reason);
        }
        const uint32_t index = std::get<uint32_t>(*parsed);
        // Index 0 of this key means "no target", so a nonzero quantity that lands on it is
        // refused; otherwise it would quietly switch the target off.
        if (key == kTargetKey && index == 0) {
            return fmt::format(
                "key {}: {} is not a target of item 0x{:08X}: give 0mV (none) or "
                "from {}",
                key, text, item.id, entry->range ? entry->range->first : "-");
        }
        block.values[2 * pair + 1] = index;
    }
    // This pass also covers pairs typed as plain indexes. The comparison is unsigned, so -50
    // becomes 4294967246 and is refused, then printed as -50 with the hint about mV. Keys without
    // an entry, or with no positive count, are not checked.
    for (size_t at = 0; at + 1 < block.values.size(); at += 2) {
        const ValueEntry* entry = entryOf(block.values[at]);
        if (entry && entry->field.count > 0 &&
            block.values[at + 1] >= uint32_t(entry->field.count)) {
            return fmt::format(
                "key {}: index {} is outside the entry's range 0 … {}{}", block.values[at],
                int32_t(block.values[at + 1]), entry->field.count - 1,
                entry->decoded.unit == "mV" ? " (a value in mV is written as -50mV)" : "");
        }
    }
    // Reached only when no pair was refused. The buffer is rebuilt from the final values, and the
    // quantities are cleared because they are now converted.
    block.buffer = block.values;
    block.quantities.clear();
    return std::nullopt;
}

// Has three outcomes: an empty result means the text is not a quantity and may be an index or a
// label; ValueRefused means it is a quantity this item cannot take; a number is the index.
std::optional<ValueParse> ParseQuantityIn(const ItemInfo& item, const std::string& text,
                                          const std::optional<std::string>& unit) {
    std::string_view view(text);
    std::string_view typedUnit;
    // Accepts the ratio form "x57"; "57x" is handled by the suffix scan below. Text starting with
    // "x0" is not taken as a ratio.
    if (!view.empty() && (view[0] == 'x' || view[0] == 'X') && view.size() > 1 && view[1] != '0') {
        typedUnit = "x";
        view.remove_prefix(1);
    } else {
        size_t end = view.size();
        while (end > 0 && ((view[end - 1] >= 'a' && view[end - 1] <= 'z') ||
                           (view[end - 1] >= 'A' && view[end - 1] <= 'Z'))) {
            --end;
        }
        if (end == view.size() || end == 0) {
            return std::nullopt;  // no unit, or no number: an index or a label
        }
        typedUnit = view.substr(end);
        view = view.substr(0, end);
    }
    const auto decimal = ParseDecimal(view);
    // This comes before the unit test so that "0x1F", which splits into "0x1" and "F", is handed
    // back as no quantity and not refused for an unknown unit.
    if (!decimal) {
        return std::nullopt;
    }
    const auto power = unit ? SuffixExponent(*unit, typedUnit) : std::nullopt;
    if (!power) {
        return ValueRefused{
            unit ? fmt::format("\"{}\": item 0x{:08X} takes values in {}, not {}", text, item.id,
                               *unit, std::string(typedUnit))
                 : fmt::format("\"{}\": item 0x{:08X} has no unit; give an index or a label", text,
                               item.id)};
    }
    const int32_t exponent = DecodeScaled(item.minimum).exponent;
    // The typed quantity in the setting's unit, then on the descriptor's mantissa grid; a
    // quantity finer than that grid is between steps.
    const Decimal inUnit{decimal->digits, decimal->exponent + *power};
    const int64_t first = IndexMantissa(item.minimum, item.step, 0);
    // Mantissa at a finer exponent, so a value between grid points is still located.
    const int32_t fine = std::min(exponent, inUnit.exponent);
    const auto wanted = MantissaAt(inUnit, fine);
    const auto scale = MantissaAt(Decimal{1, exponent}, fine);
    // `fine` is no larger than either exponent, so both conversions only multiply, and a missing
    // result means the number outgrew 64 bits.
    if (!wanted || !scale) {
        return ValueRefused{fmt::format("\"{}\" is not a value of item 0x{:08X}", text, item.id)};
    }
    const int64_t offset = *wanted - first * *scale;
    const int64_t stride = int64_t(item.step) * *scale;
    // Rounds down for negative offsets too. Plain division would turn -1 / 50 into 0 and place a
    // quantity just under the minimum at index 0; this gives -1, which the range test refuses.
    const int64_t below = offset >= 0 ? offset / stride : -((-offset + stride - 1) / stride);
    // The last condition catches a quantity past the final step but less than one step beyond it,
    // which has no upper neighbour to suggest.
    if (below < 0 || below >= item.count || (offset % stride != 0 && below + 1 >= item.count)) {
        return ValueRefused{fmt::format("{} is outside the range of item 0x{:08X}: {}", text,
                                        item.id, RangeWithUnit(item, *unit))};
    }
    if (offset % stride != 0) {
        return ValueRefused{fmt::format(
            "{} lies between two steps of item 0x{:08X}: the nearest values are {} (index {}) "
            "and {} (index {})",
            text, item.id, ValueWithUnit(item, below, *unit), below,
            ValueWithUnit(item, below + 1, *unit), below + 1)};
    }
    return uint32_t(below);
}

// An empty result means there is no objection. An option list may have gaps, so an index inside it
// is still refused when its label is missing.
std::optional<std::string> IndexRefusal(const ItemInfo& item, uint32_t index) {
    if (item.options) {
        const auto& labels = *item.options;
        if (index >= labels.size() || !labels[index]) {
            return fmt::format("index {} is not an option of item 0x{:08X}", int32_t(index),
                               item.id);
        }
        return std::nullopt;
    }
    // An item with neither options nor a positive count has no known limit, so any index passes.
    if (item.count > 0 && index >= uint32_t(item.count)) {
        const auto unit = SettingUnit(item);
        return fmt::format("index {} is outside item 0x{:08X}'s range 0 … {}{}", int32_t(index),
                           item.id, item.count - 1,
                           unit ? " (" + RangeWithUnit(item, *unit) + ")" : std::string());
    }
    return std::nullopt;
}

}  // namespace knobs
