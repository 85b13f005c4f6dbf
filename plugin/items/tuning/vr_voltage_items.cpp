// Regulator items read the device on every get and write it only with ITEM_OPERATION_APPLY;
// the misc and pad rails also save index + 1 with ITEM_OPERATION_SAVE. An index that no
// register encoding can hold is refused rather than wrapped into another voltage.
#include "plugin/items/tuning/vr_voltage_items.h"

#include "platform/pch_pads.h"
#include "platform/primitives.h"
#include "platform/smbus.h"
#include "platform/trace_sink.h"
#include "plugin/items/tuning/vr_regs.h"

namespace {

using namespace vrreg;

struct VrmMode {
    uint32_t minimum;
    int32_t step;
    int32_t count;
    int32_t defaultValue;
};
constexpr VrmMode kAbsoluteMode = {.minimum = 600, .step = 5, .count = 221, .defaultValue = 0};
constexpr VrmMode kOffsetMode = {
    .minimum = 0x00FFFD85, .step = 5, .count = 255, .defaultValue = 127};  // -635 mV

constexpr uint8_t kCoreAbsoluteValue = 0x14;
constexpr uint8_t kGraphicsAbsoluteValue = 0x32;

struct GpioRail {
    uint32_t id;
    uint32_t pad;
};
constexpr GpioRail kGpioRails[] = {
    {.id = 0x03020035, .pad = 0x08000014},  // CPU 1.8V Small Rail
    {.id = 0x03020037, .pad = 0x08000013},  // PCH Core Voltage
    {.id = 0x03020038, .pad = 0x08000015},  // PCH 1.05V Primary Voltage
    {.id = 0x03020039, .pad = 0x08110015},  // PCH 1.8V Primary Voltage
};
constexpr uint32_t kNoPad = 0xFFFFFFFF;

}  // namespace

C_VRM_VOLTAGE::C_VRM_VOLTAGE(const ItemDescriptor& d, uint32_t size, uint32_t offset,
                             uint8_t modeCommand1, uint8_t modeCommand2, uint8_t valueCommand)
    : C_OCMR_ITEM(d, size, offset),
      _smb_mod_cmd1(modeCommand1),
      _smb_mod_cmd2(modeCommand2),
      valueRegister(valueCommand),
      dID(d.id) {
    ModeValue1 = SmbusReadByte(kController, _smb_mod_cmd1);
    ModeValue2 = SmbusReadByte(kController, _smb_mod_cmd2);
    Trace("tabo90+ _smb_mod_cmd1  : 0x%x, _smb_mod_cmd2  : 0x%x\n", uint32_t(_smb_mod_cmd1),
          uint32_t(_smb_mod_cmd2));
    Trace("tabo91+ ModeValue1  : 0x%x, ModeValue2  : 0x%x, dID  : 0x%x\n", uint32_t(ModeValue1),
          uint32_t(ModeValue2), dID);
    uint8_t active = 0;
    GetIgdActive(&active);
    uint16_t vendor = 0;
    GetIgdVendorId(&vendor);
    if (Graphics() && vendor != kIntelVendorId) {
        descriptor.flags |= ITEM_FLAG_INTERNAL;
        return;
    }
    const VrmMode& mode = Absolute() ? kAbsoluteMode : kOffsetMode;
    descriptor.minimum = mode.minimum;
    descriptor.step = mode.step;
    descriptor.count = mode.count;
    descriptor.defaultValue = mode.defaultValue;
    if (Absolute()) {
        valueRegister = Graphics() ? kGraphicsAbsoluteValue : kCoreAbsoluteValue;
    } else {
        valueRegister = Graphics() ? kGraphicsOffset[0] : kCoreOffset[0];
    }
    baseIndex = descriptor.defaultValue;
}

bool C_VRM_VOLTAGE::Graphics() const {
    return dID == vritems::kGraphicsVoltageId;
}

bool C_VRM_VOLTAGE::Absolute() const {
    return (ModeValue1 & kMode1Absolute) != 0;
}

// Reads the offset-enable bit afresh: a set may have changed it since the item was built.
void C_VRM_VOLTAGE::GetItem(ItemStatus* status) {
    const uint8_t code = SmbusReadByte(kController, valueRegister);
    Trace("taboD0+ dCurrentIndex  : 0x%x, dID  : 0x%x, ModeValue1  : 0x%x\n", uint32_t(code), dID,
          uint32_t(ModeValue1));
    int32_t index = 0;
    if (Absolute()) {
        index = baseIndex + code - kAbsoluteCodeAtIndex0;
        if ((SmbusReadByte(kController, _smb_mod_cmd2) & kMode2OffsetEnable) != 0) {
            index += SmbusReadByte(kController, Graphics() ? kGraphicsOffset[0] : kCoreOffset[0]);
        }
    } else if (code < kOffsetNegativeZero) {
        index = code + kOffsetZeroIndex;
    } else if (code > kOffsetNegativeZero) {
        index = code - kOffsetNegativeBase;
    } else {
        index = kOffsetZeroIndex;
    }
    if (dID == vritems::kCoreVoltageId) {
        Trace("taboD1+ dOutValue  : 0x%x\n", uint32_t(index));
    } else {
        Trace("taboD2+ dOutValue  : 0x%x\n", uint32_t(index));
    }
    status->value = dID == vritems::kCoreVoltageId || Graphics() ? uint32_t(index) : 0;
    status->status = ITEM_STATUS_OK;
}

// False when the register could not be read: nothing is written then.
bool C_VRM_VOLTAGE::ModifyRegister(uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    if (!SmbusTryReadByte(kController, reg, &value)) {
        return false;
    }
    SmbusWriteByte(kController, reg, uint8_t((value & ~clear) | set));
    return true;
}

void C_VRM_VOLTAGE::WriteOffsetRegisters(uint8_t code) {
    if (Graphics()) {
        for (uint8_t reg : kGraphicsOffset) {
            SmbusWriteByte(kController, reg, code);
        }
    } else {
        for (uint8_t reg : kCoreOffset) {
            SmbusWriteByte(kController, reg, code);
        }
    }
}

bool C_VRM_VOLTAGE::ApplyAbsolute(int32_t index) {
    const int32_t code = kAbsoluteCodeAtIndex0 + index - baseIndex;
    if (code < 0 || code > 2 * kMaxCode) {
        return false;
    }
    if (!ModifyRegister(_smb_mod_cmd1, 0, kMode1AbsoluteSelect) ||
        !ModifyRegister(_smb_mod_cmd2, kMode2OffsetEnable, 0)) {
        return false;
    }
    uint8_t valueCode = uint8_t(code);
    if (code > kMaxCode) {
        WriteOffsetRegisters(uint8_t(code - kMaxCode));
        if (!ModifyRegister(_smb_mod_cmd2, 0, kMode2OffsetEnable)) {
            return false;
        }
        valueCode = uint8_t(kMaxCode);
    }
    SmbusWriteByte(kController, valueRegister, valueCode);
    if (Graphics()) {
        Trace("taboC3+ nVolIndex  : 0x%x\n", uint32_t(valueCode));
    } else {
        Trace("taboC1+ nVolIndex  : 0x%x\n", uint32_t(valueCode));
    }
    return true;
}

bool C_VRM_VOLTAGE::ApplyOffset(int32_t index) {
    if (index < 0 || index > kOffsetMaxIndex) {
        return false;
    }
    const uint8_t code = index < kOffsetZeroIndex ? uint8_t(kOffsetNegativeBase + index)
                                                  : uint8_t(index - kOffsetZeroIndex);
    if (!ModifyRegister(_smb_mod_cmd1, kMode1AbsoluteSelect, 0) ||
        !ModifyRegister(_smb_mod_cmd2, 0, kMode2OffsetEnable)) {
        return false;
    }
    WriteOffsetRegisters(code);
    if (Graphics()) {
        Trace("taboC4+ nVolIndex  : 0x%x\n", uint32_t(code));
    } else {
        Trace("taboC2+ nVolIndex  : 0x%x\n", uint32_t(code));
    }
    return true;
}

void C_VRM_VOLTAGE::SetItem(ItemStatus* status) {
    const int32_t index = int32_t(status->value);
    Trace("taboC0+ dCurrentIndex  : 0x%x\n", status->value);
    status->status = ITEM_STATUS_OK;
    if ((status->operation & ITEM_OPERATION_APPLY) == 0) {
        return;
    }
    if (!(Absolute() ? ApplyAbsolute(index) : ApplyOffset(index))) {
        status->status = ITEM_STATUS_FAILED;
    }
}

C_MISC_VOLTAGE::C_MISC_VOLTAGE(const ItemDescriptor& d, uint32_t size, uint32_t offset,
                               uint8_t address8, uint8_t reg)
    : C_OCMR_ITEM(d, size, offset), deviceAddress(address8), registerNumber(reg) {
    if (descriptor.id == vritems::kDramVoltageId) {
        descriptor.defaultValue = vritems::kDramDefaultIndex;
    }
    baseIndex = descriptor.defaultValue;
}

void C_MISC_VOLTAGE::GetItem(ItemStatus* status) {
    Trace("C_MISC_VOLTAGE::GetItem Start...\n");
    const uint8_t r = SmbusReadByte(deviceAddress >> 1, registerNumber);
    int32_t index = baseIndex;
    if ((r & kMiscBelowDefault) != 0) {
        index = baseIndex - (r & kMiscStepsMask);
    } else {
        index = baseIndex + r;
    }
    status->value = uint32_t(index);
    status->status = ITEM_STATUS_OK;
    Trace("C_MISC_VOLTAGE::GetItem: pStatus->value = 0x%x\n", status->value);
}

// The register holds seven bits of steps and a sign; a distance of more than 127 steps from
// the default has no encoding and is not written.
void C_MISC_VOLTAGE::SetItem(ItemStatus* status) {
    const uint32_t index = status->value;
    Trace("C_MISC_VOLTAGE::SetItem Start...\n");
    status->status = ITEM_STATUS_OK;
    if ((status->operation & ITEM_OPERATION_SAVE) != 0 && !WriteValue(index + 1)) {
        status->status = ITEM_STATUS_FAILED;
    }
    if ((status->operation & ITEM_OPERATION_APPLY) != 0) {
        const uint32_t base = uint32_t(baseIndex);
        const uint32_t steps = index >= base ? index - base : base - index;
        const uint32_t code = index >= base ? steps : steps | kMiscBelowDefault;
        if (steps <= kMiscStepsMask) {
            SmbusWriteByte(deviceAddress >> 1, registerNumber, uint8_t(code));
        } else {
            status->status = ITEM_STATUS_FAILED;
        }
        Trace("C_MISC_VOLTAGE::SetItem nVolIndex = %x\n", code);
    }
}

uint32_t C_GPIO_RAIL_VOLTAGE::Pad() const {
    for (const GpioRail& rail : kGpioRails) {
        if (rail.id == descriptor.id) {
            return rail.pad;
        }
    }
    return kNoPad;
}

void C_GPIO_RAIL_VOLTAGE::GetItem(ItemStatus* status) {
    status->value = GetPchGpioPadMode(Pad()) == PAD_MODE_INPUT_HIGH ? 1 : 0;
    status->status = ITEM_STATUS_OK;
}

void C_GPIO_RAIL_VOLTAGE::SetItem(ItemStatus* status) {
    status->status = ITEM_STATUS_OK;
    if ((status->operation & ITEM_OPERATION_SAVE) != 0 && !WriteValue(status->value + 1)) {
        status->status = ITEM_STATUS_FAILED;
    }
    if ((status->operation & ITEM_OPERATION_APPLY) != 0) {
        if ((status->value & 1) != 0) {
            SetPchGpioPadInput(Pad(), 1);
        } else {
            SetPchGpioPadOutput(Pad());
        }
    }
}
