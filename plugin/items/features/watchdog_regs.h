// Super I/O configuration registers of the watchdog timer.
#pragma once
#include <cstdint>

#include "platform/sio_regs.h"

namespace watchdog {

constexpr uint8_t kModeDevice = sio::kDeviceFanControl;
constexpr uint8_t kModeReg = 0xF0;
constexpr uint8_t kModeFieldMask = 0x18;  // bits 4:3
constexpr uint8_t kModeArmed = 0x08;

constexpr uint8_t kTimerDevice = sio::kDeviceGpio8;
constexpr uint8_t kTimerActivation = sio::kActivation;
constexpr uint8_t kTimerEnable = 0x10;  // bit 4 of the activation register
constexpr uint8_t kCountReg = 0xF9;     // 0 stops the timer
constexpr uint32_t kMaxCount = 0xFF;

}  // namespace watchdog
