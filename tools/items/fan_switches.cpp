#include "tools/items/fan_switches.h"

namespace knobs {
namespace {

constexpr uint32_t kSysSwitchId = 0x040D007D;
constexpr uint32_t kAux1SwitchId = 0x040D006D;
constexpr uint32_t kSenseDc = 0;
constexpr uint32_t kSensePwm = 1;
constexpr uint32_t kLowSpeedOff = 0;
constexpr uint32_t kLowSpeedOn = 1;

bool IsSwitch(uint32_t id) {
    return id == kSysSwitchId || id == kAux1SwitchId;
}

}  // namespace

std::optional<std::string> FanModeWord(uint32_t id, uint32_t value) {
    if (!IsSwitch(id)) {
        return std::nullopt;
    }
    switch (value) {
        case kSensePwm:
            return "PWM";
        case kSenseDc:
            return "DC";
        default:
            return "mode " + std::to_string(value);
    }
}

std::optional<std::string> FanModeText(uint32_t id, uint32_t value) {
    const auto word = FanModeWord(id, value);
    if (!word) {
        return std::nullopt;
    }
    return *word + " (raw " + std::to_string(int32_t(value)) + "), low-speed control not readable";
}

std::optional<std::string> UnreadableChange(uint32_t id, const ItemAnswer& set) {
    if (!IsSwitch(id) || !set.block || set.block->buffer.empty() || set.block->dataSize < 1) {
        return std::nullopt;
    }
    // Byte 0 of the block as the item reads it (packed little-endian from the first word).
    switch (set.block->buffer.front() & 0xFF) {
        case kLowSpeedOn:
            return "the low-speed control (on)";
        case kLowSpeedOff:
            return "the low-speed control (off)";
        default:
            return std::nullopt;
    }
}

}  // namespace knobs
