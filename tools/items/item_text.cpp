/*
 * Writes items and answers as text for a terminal. DescriptorText gives the full description of an
 * item, AnswerText reports one get or set with its status, and ValueLine condenses a value into
 * one aligned row. All of them read values through DecodeValue or DecodeValueList and add units
 * with WithUnit, so a quantity looks the same everywhere. Block items are shown as words or
 * entries instead of a single number.
 */
#include "tools/items/item_text.h"

#include <fmt/format.h>

#include "tools/items/fan_switches.h"
#include "tools/items/scaled_text.h"
#include "tools/items/value_list.h"

namespace knobs {
namespace {

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string joined;
    for (const auto& part : parts) {
        joined += (joined.empty() ? "" : separator) + part;
    }
    return joined;
}

// "1350.00 mV", "x50" for ratios, "≥ 2.264 V (full scale)" for an input at the end of its scale.
std::string WithUnit(const DecodedValue& decoded) {
    if (!decoded.unit) {
        return decoded.text;
    }
    // An unset full-scale mark counts as false, so only a reading at the end of its scale gets the
    // "at least" form.
    if (decoded.fullScale.value_or(false)) {
        return "≥ " + decoded.text + " " + *decoded.unit + " (full scale)";
    }
    // A ratio puts its sign in front and without a space; other units follow the number.
    return *decoded.unit == "x" ? "x" + decoded.text : decoded.text + " " + *decoded.unit;
}

// One indented line per entry of a value list, each led by a line break.
std::string EntriesText(uint32_t itemId, const std::vector<uint32_t>& words) {
    const auto entries = DecodeValueList(itemId, words);
    // Returning empty text lets AnswerText append the result without checking whether the words
    // form a value list.
    if (!entries) {
        return "";
    }
    std::string text;
    for (const ValueEntry& entry : *entries) {
        // The ten spaces match the indentation of DescriptorText. The index in brackets is the raw
        // number behind each decoded quantity, for the current value and for the default.
        text += fmt::format("\n          key {}{}: {} (index {})  default {} (index {})", entry.key,
                            entry.name ? " " + *entry.name : "", WithUnit(entry.decoded),
                            entry.index, WithUnit(entry.defaultDecoded), entry.field.defaultValue);
        if (entry.range) {
            text += "  range " + entry.range->text;
        }
    }
    return text;
}

}  // namespace

std::string ValueText(const ItemInfo& item, uint32_t value) {
    const std::string raw = fmt::format("{}", int32_t(value));
    const DecodedValue decoded = DecodeValue(item, int32_t(value));
    const std::string text = WithUnit(decoded);
    // The raw number is added only when it says something new. A plain 5 prints as "5", while a
    // fan speed of 1200 prints as "1200 rpm (raw 1200)" because the unit makes the texts differ.
    return text == raw ? raw : fmt::format("{} (raw {})", text, raw);
}

std::string StatusText(int32_t status) {
    if (auto name = StatusName(status)) {
        return fmt::format("{} ({})", *name, status);
    }
    return fmt::format("status {}", status);
}

std::string DescriptorText(const ItemInfo& item) {
    const auto kind = KindName(item.id);
    const auto flags = FlagNames(item.flags);
    // Eight hex digits and two spaces put the name in column ten, which is where the following
    // lines are indented to. The widths pad short fields but do not cut long ones, so a long name
    // pushes the rest of its line to the right.
    std::string text =
        fmt::format("{:08X}  {:<28} {:<12} {}\n", item.id, item.name.value_or("-"),
                    kind ? *kind : fmt::format("kind 0x{:02X}", (item.id >> 16) & 0xFF),
                    flags.empty() ? "-" : Join(flags, ","));
    text += fmt::format(
        "          default {}  minimum {} (0x{:08X})  step {}  count {}  limits {} {}\n",
        ValueText(item, uint32_t(item.defaultValue)), FormatScaledWord(item.minimum), item.minimum,
        item.step, item.count, item.lowerLimit, item.upperLimit);
    // Labels take precedence over a range, since with a label table the value is a position in it.
    // The number before each label is the value to set, and entries not offered are listed so the
    // numbering has no gaps.
    if (item.options) {
        std::vector<std::string> labels;
        for (size_t i = 0; i < item.options->size(); ++i) {
            const auto& label = (*item.options)[i];
            labels.push_back(fmt::format("{} {}", i, label ? *label : "(not offered)"));
        }
        text += fmt::format("          options: {}\n", Join(labels, ", "));
    } else if (auto range = DescribeRange(item.minimum, item.step, item.count)) {
        text += fmt::format("          range: {}\n", range->text);
    }
    return text;
}

std::string AnswerText(const ItemInfo& item, const ItemAnswer& answer) {
    // A get that failed read nothing: its raw 0 is no value of the item.
    const bool noValue = !answer.operation && !IsSuccessStatus(answer.status);
    std::string shown;
    // The failed get is tested first, so neither words nor a value left in the record are
    // presented as read. A failed set still shows what was sent.
    if (noValue) {
        shown = "no value";
    } else if (answer.block) {
        shown = fmt::format("{} [{}] (dataSize {})", BlockFormName(answer.block->form),
                            BlockText(*answer.block), answer.block->dataSize);
    } else if (answer.words) {
        std::vector<std::string> words;
        for (uint32_t word : *answer.words) {
            words.push_back(fmt::format("0x{:08X}", word));
        }
        shown = fmt::format("{} word(s) [{}]", words.size(), Join(words, " "));
        // The fan mode goes in front of the raw words and does not replace them, so the words stay
        // visible for checking.
        if (const auto mode = FanModeText(item.id, answer.value)) {
            shown = *mode + ", " + shown;
        }
    } else {
        shown = ValueText(item, answer.value);
    }
    std::string text = fmt::format("{:08X} {}: ", item.id, item.name.value_or("-"));
    if (answer.operation) {
        const auto operations = OperationNames(*answer.operation);
        // Both operation bits together print as "ITEM_OPERATION_SAVE+ITEM_OPERATION_APPLY"; when
        // neither is set the text says "none".
        text += fmt::format("set {}, operation {}", shown,
                            operations.empty() ? "none" : Join(operations, "+"));
    } else {
        text += shown;
    }
    text += ", " + StatusText(answer.status);
    // Entries begin with a line break, so they have to come after the status to keep the summary
    // on one line.
    if (answer.words && !noValue) {
        text += EntriesText(item.id, *answer.words);
    }
    return text;
}

std::string ValueLine(const ItemInfo& item, const ItemAnswer& answer) {
    const auto kind = KindName(item.id);
    std::string shown;
    // Any failure puts the status where the value would be. On success the status is not shown at
    // all, which keeps the row short.
    if (!IsSuccessStatus(answer.status)) {
        shown = StatusText(answer.status);
    } else if (answer.words) {
        // Tries the most specific reading first: named entries, then a fan mode, and a mere word
        // count if neither applies.
        const auto entries = DecodeValueList(item.id, *answer.words);
        if (entries) {
            std::vector<std::string> parts;
            for (const ValueEntry& entry : *entries) {
                // An entry without a name is shown by its key, so entries in the joined list can
                // still be told apart.
                parts.push_back(fmt::format(
                    "{} {}", entry.name ? *entry.name : fmt::format("key {}", entry.key),
                    WithUnit(entry.decoded)));
            }
            shown = Join(parts, ", ");
        } else if (const auto mode = FanModeText(item.id, answer.value)) {
            shown = *mode;
        } else {
            shown = fmt::format("{} word(s)", answer.words->size());
        }
    } else {
        shown = ValueText(item, answer.value);
    }
    // The line break is part of the result, so rows can be written one after another; AnswerText,
    // in contrast, ends without one.
    return fmt::format("  {:08X}  {:<36} {:<12} {}\n", item.id, item.name.value_or("-"),
                       kind ? *kind : fmt::format("kind 0x{:02X}", (item.id >> 16) & 0xFF), shown);
}

}  // namespace knobs
