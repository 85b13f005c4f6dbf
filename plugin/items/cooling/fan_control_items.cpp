#include "plugin/items/cooling/fan_control_items.h"

#include "platform/acpi.h"
#include "platform/mailbox.h"
#include "platform/pch_pads.h"
#include "platform/sio.h"
#include "platform/trace_sink.h"
#include "plugin/framework/item_range.h"
#include "plugin/framework/variable_items.h"
#include "plugin/items/cooling/fan_control_regs.h"

namespace {

constexpr WideName kFanSetupFeatures("XeloFanSetupFeatures");

// The host's block of the low-speed switch set is at least this long.
constexpr uint32_t kSwitchBlockBytes = 2;
// The low-speed switch set reports this block size back.
constexpr uint32_t kSwitchBlockSizeAnswer = 18;
constexpr uint8_t kSwitchOn = 1;
constexpr uint8_t kSwitchOff = 0;
constexpr uint8_t kDriveDc = 0;
constexpr uint8_t kDrivePwm = 1;
constexpr uint8_t kGpioOutput = 0;
constexpr uint8_t kGpioInput = 1;

// Clears the flag on failure but never sets it, so one flag can go through several reads and keep
// any failure. The caller has to start it at true.
uint8_t ReadFanByte(const uint16_t* name, uint32_t offset, bool* read) {
    const VariableTransfer t = GetFirmwareVariable(name, &variables::kSetupGuid, offset, 1);
    if (!t.transferred && read != nullptr) {
        *read = false;
    }
    return uint8_t(t.value);
}

// Zero means the id is no low-speed switch. The CPU row also has kind 0, so callers test for zero
// before they search the table.
uint8_t HeaderKindOf(uint32_t id) {
    switch (id) {
        case fan::kSysLowSpeedId:
            return fan::kHeaderKindSys;
        case fan::kAux1LowSpeedId:
            return fan::kHeaderKindAux1;
        default:
            return 0;
    }
}

// The first (or last) header in fan order with a bank and this header kind; null for none.
const fan::FanHeader* FindHeader(uint8_t kind, bool last) {
    // Each chassis kind has one row in the table, so first and last find the same one. With a
    // second row of a kind, GetItem would use the first and SetItem the last.
    const fan::FanHeader* found = nullptr;
    for (const fan::FanHeader& row : fan::kFanHeaders) {
        if (row.bank != 0 && row.headerKind == kind) {
            found = &row;
            if (!last) {
                break;
            }
        }
    }
    return found;
}

}  // namespace

uint32_t GetFanModeFromNVRAM(uint32_t featuresOffset, bool readFeatures, uint32_t setupOffset,
                             bool readSetup, bool* read) {
    const uint8_t detected =
        readFeatures ? ReadFanByte(kFanSetupFeatures.text, featuresOffset, read) : 0;
    const uint8_t control =
        readSetup ? ReadFanByte(variables::kWispSetup.text, setupOffset, read) : 0;
    Trace("Group04 GetFanModeFromNVRAM DetectMode = %x, Control = %x\n", uint32_t(detected),
          uint32_t(control));
    // The control byte wins unless it is 0, which hands the choice to the detected mode. Control 0
    // with detected 1 gives mode 1, control 0 with detected 0 gives mode 2, and control 1 gives
    // mode 1 whatever was detected.
    switch (control) {
        case fan::kControlAuto:
            return detected == fan::kMode1 ? fan::kMode1 : fan::kMode2;
        case fan::kMode1:
            return fan::kMode1;
        default:
            return fan::kMode2;
    }
}

void C_FAN_AUTO_DETECT_ITEM::GetItem(ItemStatus* status) {
    Trace("Group04 Auto detect - GetItem 0x%x.\n", descriptor.id);
    // Also the answer for an id without mode bytes, which is reported as a success.
    uint32_t value = fan::kMode2;
    bool read = true;
    {
        // One hold covers both byte reads, since the mode is worked out from the pair.
        GlobalLockGuard lock(kGlobalLockTimeoutMs);
        if (!lock.held()) {
            return;
        }
        const fan::ModeBytes* bytes = nullptr;
        switch (descriptor.id) {
            case fan::kCpuPwmDcId:
                bytes = &fan::kCpuModeBytes;
                break;
            case fan::kSysPwmDcId:
                bytes = &fan::kSysModeBytes;
                break;
            case fan::kAux1PwmDcId:
                bytes = &fan::kAux1ModeBytes;
                break;
            default:
                break;
        }
        if (bytes != nullptr) {
            value =
                GetFanModeFromNVRAM(bytes->detectedOffset, true, bytes->controlOffset, true, &read);
        }
    }
    // A mode worked out from bytes that were never read would be invented.
    if (!read) {
        status->value = 0;
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // The CPU header reports 0 or 1, the chassis headers 1 or 2.
    if (descriptor.id == fan::kCpuPwmDcId) {
        // The value is 1 or 2 here, so the unsigned subtraction cannot wrap: mode 1 becomes 0 and
        // mode 2 becomes 1.
        value -= 1;
    }
    status->value = value;
    status->status = ITEM_STATUS_OK;
}

void C_FAN_EQ_MODE_ITEM::GetItem(ItemStatus* status) {
    Trace("Group04 EQ mode - GetItem 0x%x, ", descriptor.id);
    const uint8_t kind = HeaderKindOf(descriptor.id);
    const fan::FanHeader* header = kind != 0 ? FindHeader(kind, false) : nullptr;
    if (header == nullptr || header->sensePresent == 0) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    uint32_t value = 0;
    switch (header->modeSense.kind) {
        case fan::PinKind::SioPin: {
            // The quotient selects the data register and the remainder the bit in it. The shift
            // binds tighter than the mask, so one bit is left. Both chassis rows sense through
            // chipset pads; this case serves a row that names a Super I/O pin.
            const uint8_t pin = uint8_t(header->modeSense.pin);
            const SioGpioDataReg data = GetSioGpioDataReg(pin / sio::kPinGroupDivisor);
            value = ReadSioReg(data.device, data.reg) >> (pin % sio::kPinGroupDivisor) & 1u;
            break;
        }
        case fan::PinKind::ChipsetPad: {
            // A pad that could not be read has no level to report.
            bool level = false;
            if (!ReadPchGpioPadRxState(header->modeSense.pin, &level)) {
                status->value = 0;
                status->status = ITEM_STATUS_FAILED;
                return;
            }
            value = level ? 1 : 0;
            break;
        }
        default:
            status->status = ITEM_STATUS_FAILED;
            return;
    }
    Trace("Mode %d (PWM=1, DC=0).\n", value);
    status->value = value;
    status->status = ITEM_STATUS_OK;
}

void C_FAN_EQ_MODE_ITEM::SetItem(ItemStatus* status) {
    // The host's block is bounded by the size it passed in, before that is answered.
    const bool blockGiven = status->data != nullptr && status->dataSize >= kSwitchBlockBytes;
    status->dataSize = kSwitchBlockSizeAnswer;
    Trace("Group04 EQ mode - SetItem 0x%x.\n", descriptor.id);
    const uint8_t kind = HeaderKindOf(descriptor.id);
    const uint8_t enableMask =
        kind == fan::kHeaderKindSys ? fan::kLowSpeedSysEnable : fan::kLowSpeedAux1Enable;
    const fan::FanHeader* header = kind != 0 ? FindHeader(kind, true) : nullptr;
    if (header == nullptr || header->sensePresent == 0 || !blockGiven) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(status->data);
    const uint8_t onOff = bytes[0];
    const uint8_t drive = bytes[1];
    // A switch byte that is neither on nor off asks for nothing the header can do.
    if (onOff != kSwitchOn && onOff != kSwitchOff) {
        RefuseValue(status, "C_FAN_EQ_MODE_ITEM", descriptor, onOff);
        return;
    }

    GlobalLockGuard lock(kGlobalLockTimeoutMs);
    if (!lock.held()) {
        return;
    }
    const bool aux1 = descriptor.id == fan::kAux1LowSpeedId;
    if (header->drive.kind == fan::PinKind::SioPin) {
        if (onOff == kSwitchOn) {
            SetSioRegBits(fan::kLowSpeedDevice, fan::kLowSpeedEnableReg, enableMask);
        } else {
            ClearSioRegBits(fan::kLowSpeedDevice, fan::kLowSpeedEnableReg, enableMask);
        }
        if (aux1) {
            ClearSioRegBits(fan::kLowSpeedDevice, fan::kAux1ModeReg, fan::kAux1ModeBit);
        }
        if (onOff == kSwitchOff && header->modeSelect.kind == fan::PinKind::SioPin) {
            const uint8_t select = uint8_t(header->modeSelect.pin);
            const uint8_t drivePin = uint8_t(header->drive.pin);
            if (drive == kDriveDc) {
                Trace("DC Mode\n");
                OemLib::ConfigSioGpio(select, kGpioOutput, 0);
                OemLib::ConfigSioGpio(drivePin, kGpioOutput, 0);
            } else if (drive == kDrivePwm) {
                Trace("PWM MODE\n");
                OemLib::ConfigSioGpio(select, kGpioOutput, 1);
                OemLib::ConfigSioGpio(drivePin, kGpioInput, 0);
            }
        }
    }
    status->status = ITEM_STATUS_OK;
}
