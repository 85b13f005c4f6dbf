// Register map of the board's external regulators on the SMBus: the CPU voltage-regulator
// controller (device 0x20) and the device of the further rails (device 0x10).
#pragma once
#include <cstdint>

namespace vrreg {

constexpr uint8_t kController = 0x20;  // 7-bit address

// Mode register 1, bit 6 as read at load: absolute (voltage code) rather than offset mode.
constexpr uint8_t kMode1Absolute = 1u << 6;
// Bits the items change when they program a rail.
constexpr uint8_t kMode1AbsoluteSelect = 1u << 4;
constexpr uint8_t kMode2OffsetEnable = 1u << 5;  // also: add the offset registers in absolute mode

constexpr uint8_t kCoreOffset[] = {0x07, 0x08, 0x09, 0x0A};
constexpr uint8_t kGraphicsOffset[] = {0x2B, 0x2C};

// Absolute mode: code 71 is 600 mV, one code per 5 mV; codes above 255 spill into the offset
// registers.
constexpr int32_t kAbsoluteCodeAtIndex0 = 71;
constexpr int32_t kMaxCode = 255;
// Offset mode: signed 8-bit step count, index 127 = no offset.
constexpr int32_t kOffsetZeroIndex = 127;
constexpr int32_t kOffsetNegativeBase = 129;  // low byte of 129 + index for index < 127
constexpr uint8_t kOffsetNegativeZero = 0x80;
constexpr int32_t kOffsetMaxIndex = 254;

// Further rails: 0 = default, bit 7 = below the default by bits 0-6 steps.
constexpr uint8_t kMiscBelowDefault = 0x80;
constexpr uint8_t kMiscStepsMask = 0x7F;

}  // namespace vrreg
