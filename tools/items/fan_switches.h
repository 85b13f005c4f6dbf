// The chassis headers' low-speed switches ("SYS Fan Low Speed Control Switch", "AUX1 Fan Low
// Speed Control Switch"). Their get reads the header's mode sense pin in `value`: 1 PWM, 0 DC.
// Their set takes two bytes: the low-speed control (1 on, 0 off) and, with it off, the drive
// mode (0 DC, 1 PWM). No get reads the low-speed control back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "tools/items/item_info.h"

namespace knobs {

// "PWM" or "DC" for a switch item's get value; none for other items.
std::optional<std::string> FanModeWord(uint32_t id, uint32_t value);

// "PWM (raw 1), low-speed control not readable": a switch item's get in words; none for other
// items.
std::optional<std::string> FanModeText(uint32_t id, uint32_t value);

// What a set of a switch item changed that no get shows ("the low-speed control (on)"); none
// for other items, and for a set the item refuses or that changes nothing.
std::optional<std::string> UnreadableChange(uint32_t id, const ItemAnswer& set);

}  // namespace knobs
