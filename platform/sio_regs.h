// Register map of the Super I/O chip: the configuration index/data pair with its keys, the
// hardware monitor's banked index/data pair and direct read window, and the GPIO group table.
#pragma once
#include <cstdint>

namespace sio {

// Configuration space.
constexpr uint32_t kIndexPort = 0x2E;
constexpr uint32_t kDataPort = 0x2F;
constexpr uint8_t kEnterKey = 0x87;  // written to the index port twice
constexpr uint8_t kExitKey = 0xAA;
constexpr uint8_t kLogicalDeviceSelect = 0x07;
constexpr uint8_t kActivation = 0x30;

// Logical devices used by the items.
constexpr uint8_t kDeviceGpio7 = 0x07;  // GPIO groups 6-9 and the fan-controller update gate
constexpr uint8_t kDeviceGpio8 = 0x08;  // GPIO groups 0-1 and the watchdog
constexpr uint8_t kDeviceGpio9 = 0x09;  // GPIO groups 2-5
constexpr uint8_t kDeviceFanControl = 0x0D;

// Hardware monitor.
constexpr uint32_t kHwmIndexPort = 0x295;
constexpr uint32_t kHwmDataPort = 0x296;
constexpr uint8_t kHwmBankSelect = 0x4E;
constexpr uint8_t kHwmBankMask = 0x0F;      // bits 7:4 of the bank register are kept
constexpr uint32_t kHwmWindowBase = 0xA00;  // register r reads at kHwmWindowBase + r
constexpr uint8_t kFloatingBus = 0xFF;      // what a port no chip decodes reads

// GPIO pin number: decimal tens digit the group, units digit the bit.
constexpr uint8_t kPinGroupDivisor = 10;
constexpr uint8_t kPinBitCount = 8;
constexpr uint8_t kGpioGroupCount = 10;

struct GpioGroup {
    uint8_t device;
    uint8_t activationMask;  // ORed into register 0x30 of the device
    uint8_t directionReg;    // bit 1 = input
    uint8_t dataReg;
};

constexpr GpioGroup kGpioGroups[kGpioGroupCount] = {
    {.device = kDeviceGpio8, .activationMask = 0x02, .directionReg = 0xE0, .dataReg = 0xE1},
    {.device = kDeviceGpio8, .activationMask = 0x80, .directionReg = 0xF0, .dataReg = 0xF1},
    {.device = kDeviceGpio9, .activationMask = 0x01, .directionReg = 0xE0, .dataReg = 0xE1},
    {.device = kDeviceGpio9, .activationMask = 0x02, .directionReg = 0xE4, .dataReg = 0xE5},
    {.device = kDeviceGpio9, .activationMask = 0x04, .directionReg = 0xF0, .dataReg = 0xF1},
    {.device = kDeviceGpio9, .activationMask = 0x08, .directionReg = 0xF4, .dataReg = 0xF5},
    {.device = kDeviceGpio7, .activationMask = 0x01, .directionReg = 0xF4, .dataReg = 0xF5},
    {.device = kDeviceGpio7, .activationMask = 0x02, .directionReg = 0xE0, .dataReg = 0xE1},
    {.device = kDeviceGpio7, .activationMask = 0x04, .directionReg = 0xE4, .dataReg = 0xE5},
    {.device = kDeviceGpio7, .activationMask = 0x08, .directionReg = 0xE8, .dataReg = 0xE9},
};

}  // namespace sio
