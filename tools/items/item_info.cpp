/*
 * Turns the numeric codes of an item into names and its values into something readable. KindName,
 * FlagNames, StatusName and OperationNames translate one code each, and the text and JSON writers
 * build on them. DecodeValue chooses how a value is read by trying the readings table, then the
 * option labels, then a step from the minimum, and last the plain number. The form it records
 * tells callers which fields of the DecodedValue are filled.
 */
#include "tools/items/item_info.h"

#include <fmt/format.h>

#include "plugin/framework/item_records.h"
#include "plugin/framework/scaled_number.h"
#include "tools/items/item_readings.h"
#include "tools/items/scaled_text.h"
#include "tools/items/value_input.h"

namespace knobs {

std::optional<std::string> KindName(uint32_t id) {
    switch (ItemKind(id)) {
        case ITEM_KIND_FREQUENCY:
            return "frequency";
        case ITEM_KIND_VOLTAGE:
            return "voltage";
        case ITEM_KIND_TEMPERATURE:
            return "temperature";
        case ITEM_KIND_FAN_SPEED:
            return "fan speed";
        case ITEM_KIND_NUMBER:
            return "number";
        case ITEM_KIND_SWITCH:
            return "switch";
        case ITEM_KIND_OPTIONS:
            return "options";
        case ITEM_KIND_BLOCK:
            return "block";
        default:
            return std::nullopt;
    }
}

// Named flags come first, in table order, then the remaining bits from highest to lowest, so no
// set bit is dropped from the list.
std::vector<std::string> FlagNames(uint32_t flags) {
    static constexpr struct {
        uint32_t bit;
        const char* name;
    } kFlags[] = {
        {ITEM_FLAG_HIDDEN, "HIDDEN"},
        {ITEM_FLAG_READ_ONLY, "READ_ONLY"},
        {ITEM_FLAG_BIT27, "BIT27"},
        {ITEM_FLAG_INTERNAL, "INTERNAL"},
    };
    std::vector<std::string> names;
    // Tracks the bits that still lack a name; each table hit clears its own bit, which keeps the
    // loop below from listing it twice.
    uint32_t unnamed = flags;
    for (const auto& flag : kFlags) {
        if (flags & flag.bit) {
            names.emplace_back(flag.name);
            unnamed &= ~flag.bit;
        }
    }
    // The bit is unsigned, so shifting it right past bit 0 gives 0 and ends the loop.
    for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (unnamed & bit) {
            names.push_back(fmt::format("0x{:08X}", bit));
        }
    }
    return names;
}

std::optional<std::string> StatusName(int32_t status) {
    switch (status) {
        case ITEM_STATUS_INVALID:
            return "ITEM_STATUS_INVALID";
        case ITEM_STATUS_FAILED:
            return "ITEM_STATUS_FAILED";
        case ITEM_STATUS_OK:
            return "ITEM_STATUS_OK";
        case ITEM_STATUS_NOT_SUPPORTED:
            return "ITEM_STATUS_NOT_SUPPORTED";
        case ITEM_STATUS_DEFAULT:
            return "ITEM_STATUS_DEFAULT";
        case ITEM_STATUS_BUFFER_TOO_SMALL:
            return "ITEM_STATUS_BUFFER_TOO_SMALL";
        default:
            return std::nullopt;
    }
}

std::vector<std::string> OperationNames(uint32_t operation) {
    std::vector<std::string> names;
    if (operation & ITEM_OPERATION_SAVE) {
        names.emplace_back("ITEM_OPERATION_SAVE");
    }
    if (operation & ITEM_OPERATION_APPLY) {
        names.emplace_back("ITEM_OPERATION_APPLY");
    }
    return names;
}

// The default status counts as success too, so callers show the value that came with it instead of
// treating the get as failed.
bool IsSuccessStatus(int32_t status) {
    return status == ITEM_STATUS_OK || status == ITEM_STATUS_DEFAULT;
}

// "SIO Fan Source" reads (fan, temperature) words from the data block although its id's kind
// byte says number.
constexpr uint32_t kSioFanSourceId = 0x04060022;

bool IsBlockItem(const ItemInfo& item) {
    return ItemKind(item.id) == ITEM_KIND_BLOCK || item.id == kSioFanSourceId;
}

const char* FormName(DecodedValue::Form form) {
    switch (form) {
        case DecodedValue::Form::Option:
            return "option";
        case DecodedValue::Form::Scaled:
            return "scaled";
        // Leaving the switch here instead of returning gives the function one final return, so it
        // yields a string for any form.
        case DecodedValue::Form::Plain:
            break;
    }
    return "plain";
}

DecodedValue DecodeValue(const ItemInfo& item, int32_t value) {
    DecodedValue decoded;
    // Readings are tried before the step rule, because their value is already a quantity and not
    // an index. For 0x06020011 a value of 1100 with exponent -3 means 1.1 V. A label table takes
    // precedence over the readings table.
    if (auto reading = FindReading(item.id); reading && !item.options) {
        decoded.form = DecodedValue::Form::Scaled;
        decoded.mantissa = value;
        decoded.exponent = reading->exponent;
        decoded.text = FormatScaled(decoded.mantissa, decoded.exponent);
        decoded.unit = reading->unit;
        // Left unset for rows without a full scale, so callers can tell "not at the end" from
        // "does not apply". The core voltage gives true for 2264 and false for 1100; a fan speed
        // gives neither.
        if (reading->fullScale != 0) {
            decoded.fullScale = AtFullScale(*reading, value);
        }
        return decoded;
    }
    if (item.options) {
        decoded.form = DecodedValue::Form::Option;
        const auto& labels = *item.options;
        // The negative test comes before the cast to size_t. With three labels, 0 to 2 are valid,
        // while -1 and 3 get the fixed text. The label stays unset both here and for a value not
        // offered, so only the text tells the two apart.
        if (value < 0 || size_t(value) >= labels.size()) {
            decoded.text = "outside the option table";
        } else if (labels[size_t(value)]) {
            decoded.label = labels[size_t(value)];
            decoded.text = *decoded.label;
        } else {
            decoded.text = "not offered";
        }
        return decoded;
    }
    // An item with a step walks from its minimum; items without one carry plain numbers.
    if (item.count > 0 && item.step != 0) {
        decoded.form = DecodedValue::Form::Scaled;
        decoded.mantissa = IndexMantissa(item.minimum, item.step, value);
        // The mantissa counts in the minimum's power of ten, so both have to be taken from the
        // same minimum word.
        decoded.exponent = DecodeScaled(item.minimum).exponent;
        decoded.text = FormatScaled(decoded.mantissa, decoded.exponent);
        decoded.unit = SettingUnit(item);
        return decoded;
    }
    // The form keeps its default, Plain, and the unit stays unset, so callers print the bare
    // number.
    decoded.mantissa = value;
    decoded.text = fmt::format("{}", value);
    return decoded;
}

}  // namespace knobs
