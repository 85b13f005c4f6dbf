/*
 * Builds the JSON objects for descriptors, answers and errors. DescriptorJson and AnswerJson are
 * the entry points for an item, and both pass values through DecodeValue and DecodedJson, so a
 * default and a value just read have the same shape. Block items branch off to a word list with
 * decoded entries, or to the block that was sent. The ordered JSON type keeps insertion order, so
 * the order of the assignments is the order of the keys in the output.
 */
#include "tools/items/item_json.h"

#include <fmt/format.h>

#include "plugin/framework/scaled_number.h"
#include "tools/items/fan_switches.h"
#include "tools/items/scaled_text.h"
#include "tools/items/value_list.h"

namespace knobs {
namespace {

using Json = nlohmann::ordered_json;

Json OptionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

std::string Hex(uint32_t word) {
    return fmt::format("0x{:08X}", word);
}

// Gives the packed word both raw and taken apart, so a reader can check the mantissa and exponent
// against the original bits.
Json MinimumJson(uint32_t word) {
    const ScaledNumber minimum = DecodeScaled(word);
    return {
        {"raw", word},
        {"hex", Hex(word)},
        {"mantissa", minimum.mantissa},
        {"exponent", minimum.exponent},
        {"value", FormatScaledWord(word)},
    };
}

// A list of pairs that each start with a string becomes a JSON object; a pair without a string key
// would turn the whole result into an array.
Json RangeJson(const std::optional<RangeText>& range) {
    if (!range) {
        return nullptr;
    }
    return {{"first", range->first},
            {"last", range->last},
            {"step", range->step},
            {"text", range->text}};
}

Json EntriesJson(uint32_t itemId, const std::vector<uint32_t>& words) {
    const auto entries = DecodeValueList(itemId, words);
    // Null means the words could not be read as a value list for this item, which differs from an
    // empty array, a list without entries.
    if (!entries) {
        return nullptr;
    }
    Json list = Json::array();
    for (const ValueEntry& entry : *entries) {
        Json json;
        json["key"] = entry.key;
        json["name"] = OptionalText(entry.name);
        json["index"] = entry.index;
        json["decoded"] = DecodedJson(entry.decoded);
        // The number is kept beside the names, so a program can test bits without parsing text.
        json["flags"] = {{"number", entry.field.flags}, {"names", FlagNames(entry.field.flags)}};
        json["defaultValue"] = entry.field.defaultValue;
        json["defaultDecoded"] = DecodedJson(entry.defaultDecoded);
        json["minimum"] = MinimumJson(entry.field.minimum);
        json["step"] = entry.field.step;
        json["count"] = entry.field.count;
        json["range"] = RangeJson(entry.range);
        list.push_back(std::move(json));
    }
    return list;
}

Json SentBlockJson(const Block& block, uint32_t dataSizeAfter) {
    Json json;
    json["form"] = BlockFormName(block.form);
    // The key name follows the block's form, so a consumer finds either bytes or words, never
    // both.
    json[block.form == BlockForm::Bytes ? "bytes" : "words"] = block.values;
    json["dataSize"] = block.dataSize;
    json["dataSizeAfter"] = dataSizeAfter;
    return json;
}

// The scaled number as a JSON number; the text keeps the exact digits.
double ScaledDouble(int64_t mantissa, int32_t exponent) {
    // At most one of the two loops runs, and neither does for exponent 0. A mantissa of 2264 with
    // exponent -3 is divided by ten three times and gives 2.264.
    double number = double(mantissa);
    for (int32_t e = exponent; e < 0; ++e) {
        number /= 10.0;
    }
    for (int32_t e = exponent; e > 0; --e) {
        number *= 10.0;
    }
    return number;
}

}  // namespace

Json DecodedJson(const DecodedValue& decoded) {
    Json json;
    json["form"] = FormName(decoded.form);
    json["text"] = decoded.text;
    // The keys depend on the form, so a consumer should look at form first. The key number appears
    // for scaled and plain values but not for options, which carry a label instead.
    switch (decoded.form) {
        case DecodedValue::Form::Option:
            json["label"] = OptionalText(decoded.label);
            break;
        case DecodedValue::Form::Scaled:
            json["mantissa"] = decoded.mantissa;
            json["exponent"] = decoded.exponent;
            json["decimals"] = DecimalPlaces(decoded.exponent);
            json["number"] = ScaledDouble(decoded.mantissa, decoded.exponent);
            break;
        case DecodedValue::Form::Plain:
            json["number"] = decoded.mantissa;
            break;
    }
    // The plug-in does not publish physical units; only what the tool knows shows here.
    json["unit"] = OptionalText(decoded.unit);
    // Unlike unit, which is null when unknown, this key is left out altogether for values without
    // a full scale.
    if (decoded.fullScale) {
        json["fullScale"] = *decoded.fullScale;
    }
    return json;
}

Json DescriptorJson(const ItemInfo& item) {
    Json json;
    json["id"] = Hex(item.id);
    json["idNumber"] = item.id;
    json["name"] = OptionalText(item.name);
    json["kind"] = {{"number", (item.id >> 16) & 0xFF}, {"name", OptionalText(KindName(item.id))}};
    json["flags"] = {{"number", item.flags}, {"names", FlagNames(item.flags)}};
    json["defaultValue"] = item.defaultValue;
    json["defaultDecoded"] = DecodedJson(DecodeValue(item, item.defaultValue));
    json["minimum"] = MinimumJson(item.minimum);
    json["step"] = item.step;
    json["count"] = item.count;
    // An item with labels gets a null range, since its values are positions in the label table and
    // not steps from a minimum.
    json["range"] =
        RangeJson(item.options ? std::nullopt : DescribeRange(item.minimum, item.step, item.count));
    if (item.options) {
        Json options = Json::array();
        for (size_t i = 0; i < item.options->size(); ++i) {
            const auto& label = (*item.options)[i];
            // The index is written out because it is the value to set. Labels not offered stay in
            // the array with a null label, so positions still agree with values.
            options.push_back(
                {{"index", i}, {"label", OptionalText(label)}, {"offered", bool(label)}});
        }
        json["options"] = std::move(options);
    } else {
        json["options"] = nullptr;
    }
    json["lowerLimit"] = item.lowerLimit;
    json["upperLimit"] = item.upperLimit;
    return json;
}

Json AnswerJson(const ItemInfo& item, const ItemAnswer& answer) {
    Json json;
    json["id"] = Hex(item.id);
    json["idNumber"] = item.id;
    json["name"] = OptionalText(item.name);
    // The operation is present only for a set, so this key also tells a consumer which kind of
    // answer it has.
    if (answer.operation) {
        json["operation"] = {{"number", *answer.operation},
                             {"names", OperationNames(*answer.operation)}};
    }
    json["status"] = {{"number", answer.status}, {"name", OptionalText(StatusName(answer.status))}};
    // Only a get is cut short here. A failed set goes on, because its value is what was sent and
    // remains meaningful whatever the status.
    if (!answer.operation && !IsSuccessStatus(answer.status)) {
        // A get that failed read nothing: its raw 0 is no value of the item.
        json["value"] = nullptr;
        json["valueHex"] = nullptr;
        json["decoded"] = nullptr;
        return json;
    }
    // The value is shown signed, while valueHex keeps the bits: 0xFFFFFFFF appears as -1 and
    // "0xFFFFFFFF".
    json["value"] = int32_t(answer.value);
    json["valueHex"] = Hex(answer.value);
    if (answer.words) {
        json["decoded"] = nullptr;
        json["words"] = *answer.words;
        json["dataSize"] = answer.dataSize;
        json["entries"] = EntriesJson(item.id, *answer.words);
        // The mode is reported for gets only, and only when FanModeWord recognises the item;
        // otherwise the key is absent.
        if (const auto mode = FanModeWord(item.id, answer.value); mode && !answer.operation) {
            // No get reads the low-speed control: null.
            json["fanMode"] = {{"drive", *mode}, {"lowSpeedControl", nullptr}};
        }
    } else if (answer.block) {
        json["decoded"] = nullptr;
        json["block"] = SentBlockJson(*answer.block, answer.dataSize);
    } else {
        json["decoded"] = DecodedJson(DecodeValue(item, int32_t(answer.value)));
    }
    return json;
}

Json ErrorJson(int code, const std::string& message) {
    return {{"error", {{"code", code}, {"message", message}}}};
}

}  // namespace knobs
