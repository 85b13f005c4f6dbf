// Register map of the chipset's SMBus host controller (PCI device 0:31.4) and of how its I/O
// base is found.
#pragma once
#include <cstdint>

namespace smbus {

// The base is the I/O BAR at register 0x20 of device 0:31.4, read through the configuration
// window of bus 0 (1 MiB mapped at once).
constexpr uint32_t kBus0ConfigWindow = 0xC0000000;
constexpr uint32_t kBus0ConfigLength = 0x100000;
constexpr uint32_t kBaseRegisterOffset = 31u << 15 | 4u << 12 | 0x20;  // 0xFC020
constexpr uint16_t kBaseMask = 0xFFF0;

// Register offsets from the base.
constexpr uint32_t kStatus = 0;
constexpr uint32_t kControl = 2;
constexpr uint32_t kCommand = 3;
constexpr uint32_t kAddress = 4;
constexpr uint32_t kData0 = 5;
constexpr uint32_t kAuxControl = 13;

// Status bits; all but the in-use flag are cleared by writing 1.
constexpr uint8_t kStatusDone = 1u << 1;
constexpr uint8_t kStatusDeviceError = 1u << 2;
constexpr uint8_t kStatusBusCollision = 1u << 3;
constexpr uint8_t kStatusFailed = 1u << 4;
constexpr uint8_t kStatusInUse = 1u << 6;  // a read that finds it clear sets it; 1 releases
constexpr uint8_t kStatusByteDone = 1u << 7;
constexpr uint8_t kStatusErrors = kStatusDeviceError | kStatusBusCollision | kStatusFailed;
constexpr uint8_t kStatusCompletion = kStatusDone | kStatusErrors | kStatusByteDone;  // 0x9E
constexpr uint8_t kStatusFinish = kStatusDone | kStatusErrors;
constexpr uint8_t kStatusClearAll = 0xFF & ~kStatusInUse;  // 0xBF
constexpr uint8_t kStatusRelease = kStatusInUse;

// Control register: protocol code in bits 2-4, start in bit 6.
constexpr uint8_t kProtocolByteData = 0x08;
constexpr uint8_t kControlStart = 1u << 6;

constexpr uint8_t kAuxControlBit0 = 1u << 0;  // cleared when the controller is released

// 8-bit address: the 7-bit address shifted left, bit 0 set for a read.
constexpr uint8_t kAddress7Mask = 0x7F;
constexpr uint8_t kAddressRead = 1u << 0;

// Waits. The in-use wait is bounded in time, polling with DelayMs(1); the others count polls
// paced by port reads, whose time the hardware fixes.
constexpr uint32_t kInUseWaitMs = 1000;
constexpr uint32_t kCompletionPolls = 0x6000;
constexpr uint32_t kFinishPolls = 0x3FFF;
constexpr uint32_t kDelayPort = 0xED;  // a read of it paces the completion poll

}  // namespace smbus
