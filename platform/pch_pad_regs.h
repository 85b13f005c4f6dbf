// Register map of the chipset's GPIO pads in the sideband window: the group table and the
// bits of a pad's first configuration word.
#pragma once
#include <cstdint>

namespace pchpad {

constexpr uint32_t kSidebandBase = 0xE0000000;
constexpr uint32_t kPidShift = 16;
constexpr uint32_t kPadConfigStride = 16;  // bytes of configuration per pad
constexpr uint32_t kOffsetMask = 0xFFFF;

// Pad identifier: group index in bits 23-16, pad number in bits 7-0.
constexpr uint32_t kGroupShift = 16;
constexpr uint32_t kGroupMask = 0xFF;
constexpr uint32_t kPadNumberMask = 0xFF;

// First configuration word; byte 1 holds bits 8-15.
constexpr uint8_t kOutputLevel = 1u << 0;
constexpr uint8_t kInputLevel = 1u << 1;
constexpr uint16_t kInputDisable = 1u << 8;
constexpr uint16_t kOutputDisable = 1u << 9;
constexpr uint8_t kByte1InputDisable = kInputDisable >> 8;
constexpr uint8_t kByte1OutputDisable = kOutputDisable >> 8;
constexpr uint16_t kBufferDisableMask = kInputDisable | kOutputDisable;

struct PadGroup {
    uint8_t pid;            // sideband port of the group's register block
    uint16_t configOffset;  // offset of pad 0's configuration
    uint8_t padCount;
};

constexpr PadGroup kGroups[] = {
    {.pid = 0x6E, .configOffset = 0x700, .padCount = 25},
    {.pid = 0x6E, .configOffset = 0x890, .padCount = 23},
    {.pid = 0x6E, .configOffset = 0xA00, .padCount = 12},
    {.pid = 0x6E, .configOffset = 0xAC0, .padCount = 27},
    {.pid = 0x6E, .configOffset = 0xC70, .padCount = 8},
    {.pid = 0x6D, .configOffset = 0x700, .padCount = 24},
    {.pid = 0x6D, .configOffset = 0x880, .padCount = 8},
    {.pid = 0x6D, .configOffset = 0x900, .padCount = 24},
    {.pid = 0x6C, .configOffset = 0x700, .padCount = 17},
    {.pid = 0x6B, .configOffset = 0x700, .padCount = 9},
    {.pid = 0x6B, .configOffset = 0x790, .padCount = 16},
    {.pid = 0x6B, .configOffset = 0x890, .padCount = 24},
    {.pid = 0x6B, .configOffset = 0xA10, .padCount = 84},
    {.pid = 0x6A, .configOffset = 0x700, .padCount = 8},
    {.pid = 0x6A, .configOffset = 0x780, .padCount = 23},
    {.pid = 0x6A, .configOffset = 0x8F0, .padCount = 15},
    {.pid = 0x6A, .configOffset = 0x9E0, .padCount = 24},
    {.pid = 0x69, .configOffset = 0x700, .padCount = 25},
    {.pid = 0x69, .configOffset = 0x890, .padCount = 9},
    {.pid = 0x69, .configOffset = 0x920, .padCount = 14},
};
constexpr uint32_t kGroupCount = sizeof(kGroups) / sizeof(kGroups[0]);
static_assert(kGroupCount == 20);

}  // namespace pchpad
