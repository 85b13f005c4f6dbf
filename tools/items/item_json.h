// The JSON form of items, answers and errors that `knobs --json` writes (see knobs.md).
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "tools/items/item_info.h"

namespace knobs {

nlohmann::ordered_json DecodedJson(const DecodedValue& decoded);
nlohmann::ordered_json DescriptorJson(const ItemInfo& item);
// A get that failed has null value, valueHex and decoded, and no block fields.
nlohmann::ordered_json AnswerJson(const ItemInfo& item, const ItemAnswer& answer);
nlohmann::ordered_json ErrorJson(int code, const std::string& message);

}  // namespace knobs
