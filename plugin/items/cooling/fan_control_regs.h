// Fan-controller registers of the hardware monitor, the Super I/O registers the fan items
// change, the fan header table and the firmware bytes that describe each header.
#pragma once
#include <cstdint>

#include "platform/sio_regs.h"

namespace fan {

// Fan-controller registers, in the header's bank.
constexpr uint8_t kSourceSelect1 = 0x00;
constexpr uint8_t kSourceSelect2 = 0x1D;
constexpr uint8_t kSourceSelect3 = 0x1E;
constexpr uint8_t kMultiSourceControl = 0x1F;
constexpr uint8_t kSelectorMask = 0x1F;       // bits 4:0; bits 7:5 belong to other settings
constexpr uint8_t kMultiSourceEnable = 0x01;  // register 0x1F bit 0

// Software temperature registers, all in one bank.
constexpr uint8_t kSoftwareTempBank = 0x0C;
constexpr uint8_t kSelectorSoftwareTemp = 0x0B;
constexpr uint8_t kSelectorNone = 0x1F;  // a multi-source slot without a source
constexpr uint8_t kSelectorUnmapped = 0xFF;

// Super I/O: the gate that holds the controllers while their registers change.
constexpr uint8_t kUpdateGateDevice = sio::kDeviceGpio7;
constexpr uint8_t kUpdateGateReg = 0x28;
constexpr uint8_t kUpdateGateBit = 0x10;

// Super I/O: the chassis headers' low-speed control.
constexpr uint8_t kLowSpeedDevice = sio::kDeviceFanControl;
constexpr uint8_t kLowSpeedEnableReg = 0xE1;
constexpr uint8_t kLowSpeedSysEnable = 0x01;
constexpr uint8_t kLowSpeedAux1Enable = 0x08;
constexpr uint8_t kAux1ModeReg = 0x2C;
constexpr uint8_t kAux1ModeBit = 0x08;

enum class PinKind : uint8_t { ChipsetPad = 0, SioPin = 2, None = 3 };

struct PinRef {
    PinKind kind;
    uint32_t pin;  // chipset pad identifier or Super I/O pin number
};

struct FanHeader {
    const char* name;
    uint8_t bank;
    uint8_t headerKind;  // 1 SYS, 3 AUX1: how the low-speed switches find their row
    PinRef modeSelect;   // Super I/O output: low DC, high PWM
    PinRef modeSense;    // reads 1 in PWM and 0 in DC operation
    uint8_t sensePresent;
    PinRef drive;  // driven low in DC operation, released (input) in PWM
};

constexpr uint8_t kHeaderKindSys = 1;
constexpr uint8_t kHeaderKindAux1 = 3;

constexpr FanHeader kFanHeaders[] = {
    {.name = "CPU Fan",
     .bank = 0x02,
     .headerKind = 0,
     .modeSelect = {PinKind::ChipsetPad, 0},
     .modeSense = {PinKind::ChipsetPad, 0},
     .sensePresent = 0,
     .drive = {PinKind::ChipsetPad, 0}},
    {.name = "Chassis Fan 1",
     .bank = 0x01,
     .headerKind = kHeaderKindSys,
     .modeSelect = {PinKind::SioPin, 50},
     .modeSense = {PinKind::ChipsetPad, 0x080B000D},
     .sensePresent = 2,
     .drive = {PinKind::SioPin, 52}},
    {.name = "Chassis Fan 2",
     .bank = 0x08,
     .headerKind = kHeaderKindAux1,
     .modeSelect = {PinKind::SioPin, 26},
     .modeSense = {PinKind::ChipsetPad, 0x08070011},
     .sensePresent = 2,
     .drive = {PinKind::SioPin, 27}},
};
constexpr uint32_t kFanCount = sizeof(kFanHeaders) / sizeof(kFanHeaders[0]);

// Bank 0x0C register holding the software temperature for a header's bank; 0 for none.
constexpr uint8_t SoftwareTempRegister(uint8_t bank) {
    switch (bank) {
        case 0x01:
            return 0x2F;
        case 0x02:
            return 0x31;
        case 0x08:
            return 0x35;
        default:
            return 0;
    }
}

// Byte offsets of the firmware variables, per header.
struct ModeBytes {
    uint32_t detectedOffset;  // "XeloFanSetupFeatures"
    uint32_t controlOffset;   // "XeloWispSetupData"
};
constexpr ModeBytes kCpuModeBytes = {.detectedOffset = 0, .controlOffset = 0};
constexpr ModeBytes kSysModeBytes = {.detectedOffset = 1, .controlOffset = 28};
constexpr ModeBytes kAux1ModeBytes = {.detectedOffset = 3, .controlOffset = 56};

// The firmware's two drive modes, as GetFanModeFromNVRAM reports them; control byte 0 lets
// the detected mode decide.
constexpr uint8_t kControlAuto = 0;
constexpr uint32_t kMode1 = 1;
constexpr uint32_t kMode2 = 2;

// The block word that ends a list.
constexpr uint32_t kEndOfBlock = 0xFFFFFFFF;

}  // namespace fan
