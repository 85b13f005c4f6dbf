// The plain-text form of items and answers that `knobs` prints without --json.
#pragma once
#include <string>

#include "tools/items/item_info.h"

namespace knobs {

// Two to three lines: id, name, kind and flags; the descriptor's numbers; range or options.
std::string DescriptorText(const ItemInfo& item);
// "Auto (raw 1)" when decoding changed the number, else just the number.
std::string ValueText(const ItemInfo& item, uint32_t value);
// One line of `list` with values: id, name, kind and the value read (or the failed status).
std::string ValueLine(const ItemInfo& item, const ItemAnswer& answer);
// One line: "10080003 Fast Boot: Disabled (raw 0), ITEM_STATUS_DEFAULT (33)"; a get that
// failed shows "no value" in place of the value.
std::string AnswerText(const ItemInfo& item, const ItemAnswer& answer);
// "ITEM_STATUS_OK (1)", or "status 7" for numbers without a name.
std::string StatusText(int32_t status);

}  // namespace knobs
