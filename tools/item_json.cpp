#include "tools/item_json.h"

#include <fmt/format.h>

#include "plugin/framework/scaled_number.h"
#include "tools/scaled_text.h"

namespace knobs {
namespace {

using Json = nlohmann::ordered_json;

Json OptionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

std::string Hex(uint32_t word) {
    return fmt::format("0x{:08X}", word);
}

}  // namespace

Json DecodedJson(const DecodedValue& decoded) {
    Json json;
    json["form"] = FormName(decoded.form);
    json["text"] = decoded.text;
    switch (decoded.form) {
        case DecodedValue::Form::Option:
            json["label"] = OptionalText(decoded.label);
            break;
        case DecodedValue::Form::Scaled:
            json["mantissa"] = decoded.mantissa;
            json["exponent"] = decoded.exponent;
            json["decimals"] = DecimalPlaces(decoded.exponent);
            break;
        case DecodedValue::Form::Plain:
            break;
    }
    json["unit"] = decoded.unit ? Json(*decoded.unit) : Json(nullptr);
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
    const ScaledNumber minimum = DecodeScaled(item.minimum);
    json["minimum"] = {
        {"raw", item.minimum},
        {"hex", Hex(item.minimum)},
        {"mantissa", minimum.mantissa},
        {"exponent", minimum.exponent},
        {"value", FormatScaledWord(item.minimum)},
    };
    json["step"] = item.step;
    json["count"] = item.count;
    const auto range =
        item.options ? std::nullopt : DescribeRange(item.minimum, item.step, item.count);
    if (range) {
        json["range"] = {{"first", range->first},
                         {"last", range->last},
                         {"step", range->step},
                         {"text", range->text}};
    } else {
        json["range"] = nullptr;
    }
    if (item.options) {
        Json options = Json::array();
        for (size_t i = 0; i < item.options->size(); ++i) {
            const auto& label = (*item.options)[i];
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
    if (answer.operation) {
        json["operation"] = {{"number", *answer.operation},
                             {"names", OperationNames(*answer.operation)}};
    }
    json["status"] = {{"number", answer.status}, {"name", OptionalText(StatusName(answer.status))}};
    json["value"] = int32_t(answer.value);
    json["valueHex"] = Hex(answer.value);
    if (answer.words) {
        json["decoded"] = nullptr;
        json["words"] = *answer.words;
    } else {
        json["decoded"] = DecodedJson(DecodeValue(item, int32_t(answer.value)));
    }
    return json;
}

Json ErrorJson(int code, const std::string& message) {
    return {{"error", {{"code", code}, {"message", message}}}};
}

}  // namespace knobs
