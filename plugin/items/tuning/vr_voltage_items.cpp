// Regulator items read the device on every get and write it only with ITEM_OPERATION_APPLY;
// the misc and pad rails also save index + 1 with ITEM_OPERATION_SAVE. An index that no
// register encoding can hold is refused rather than wrapped into another voltage; so is any
// index outside the range the item's descriptor publishes. A transfer that failed fails the
// get or set: a get then reports value 0, never the reading of a register it could not read.
#include "plugin/items/tuning/vr_voltage_items.h"

#include "platform/pch_pads.h"
#include "platform/primitives.h"
#include "platform/smbus.h"
#include "platform/trace_sink.h"
#include "plugin/framework/item_range.h"
#include "plugin/items/tuning/tuning_range.h"
#include "plugin/items/tuning/vr_regs.h"

namespace {

using namespace vrreg;

// The range a regulator item publishes in one controller mode; the constructor copies the matching
// one over the descriptor's own fields.
struct VrmMode {
    uint32_t minimum;
    int32_t step;
    int32_t count;
    int32_t defaultValue;
};
// Index 220 is the top: 600 + 220 * 5 = 1700 mV. Its code is 71 + 220 = 291, more than one
// register holds, so the upper part of this range needs the offset registers.
constexpr VrmMode kAbsoluteMode = {.minimum = 600, .step = 5, .count = 221, .defaultValue = 0};
// Index 127 gives -635 + 127 * 5 = 0 mV, and index 254 gives +635 mV.
constexpr VrmMode kOffsetMode = {
    .minimum = 0x00FFFD85, .step = 5, .count = 255, .defaultValue = 127};  // -635 mV

// Registers that take the voltage code in absolute mode. In offset mode the item reads the first
// of the rail's offset registers instead.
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
// Pad()'s answer for an item id that the table lacks; no entry uses this value.
constexpr uint32_t kNoPad = 0xFFFFFFFF;

}  // namespace

// The two mode registers are read first because the published range, the default and the register
// to read all depend on the mode bit in ModeValue1.
C_VRM_VOLTAGE::C_VRM_VOLTAGE(const ItemDescriptor& d, uint32_t size, uint32_t offset,
                             uint8_t modeCommand1, uint8_t modeCommand2, uint8_t valueCommand)
    : C_OCMR_ITEM(d, size, offset),
      _smb_mod_cmd1(modeCommand1),
      _smb_mod_cmd2(modeCommand2),
      valueRegister(valueCommand),
      dID(d.id) {
    // Without both mode registers the range cannot be known: the item then fails every call
    // instead of publishing the offset-mode range that two failed reads would suggest.
    modesRead = SmbusTryReadByte(kController, _smb_mod_cmd1, &ModeValue1) &&
                SmbusTryReadByte(kController, _smb_mod_cmd2, &ModeValue2);
    Trace("tabo90+ _smb_mod_cmd1  : 0x%x, _smb_mod_cmd2  : 0x%x\n", uint32_t(_smb_mod_cmd1),
          uint32_t(_smb_mod_cmd2));
    Trace("tabo91+ ModeValue1  : 0x%x, ModeValue2  : 0x%x, dID  : 0x%x\n", uint32_t(ModeValue1),
          uint32_t(ModeValue2), dID);
    uint8_t active = 0;
    GetIgdActive(&active);
    uint16_t vendor = 0;
    GetIgdVendorId(&vendor);
    // A graphics rail without an Intel vendor id is only flagged as internal: the return leaves
    // the descriptor's range and valueRegister as passed in, and baseIndex at 0. vendor starts at
    // 0, so an id that was not filled in takes this path too.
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
    // Becomes 0 in absolute mode and 127 in offset mode. Only the absolute-mode sums use it, so
    // index 0 there means code 71; the offset-mode code counts from kOffsetZeroIndex directly.
    baseIndex = descriptor.defaultValue;
}

bool C_VRM_VOLTAGE::Graphics() const {
    return dID == vritems::kGraphicsVoltageId;
}

// Answers from the value cached at load, not from the device, so gets and sets keep to the
// encoding for which the descriptor's range was chosen.
bool C_VRM_VOLTAGE::Absolute() const {
    return (ModeValue1 & kMode1Absolute) != 0;
}

// Clears the value as well, so a caller that ignores the status does not take its own old input
// for a reading.
void C_VRM_VOLTAGE::Fail(ItemStatus* status) {
    status->value = 0;
    status->status = ITEM_STATUS_FAILED;
}

// Reads the offset-enable bit afresh: a set may have changed it since the item was built.
void C_VRM_VOLTAGE::GetItem(ItemStatus* status) {
    uint8_t code = 0;
    if (!modesRead || !SmbusTryReadByte(kController, valueRegister, &code)) {
        Fail(status);
        return;
    }
    Trace("taboD0+ dCurrentIndex  : 0x%x, dID  : 0x%x, ModeValue1  : 0x%x\n", uint32_t(code), dID,
          uint32_t(ModeValue1));
    int32_t index = 0;
    if (Absolute()) {
        // Code 91 gives 0 + 91 - 71 = 20, which is 700 mV. A code under 71 gives a negative index,
        // which ReportedIndex raises to 0 below.
        index = baseIndex + code - kAbsoluteCodeAtIndex0;
        uint8_t mode2 = 0;
        if (!SmbusTryReadByte(kController, _smb_mod_cmd2, &mode2)) {
            Fail(status);
            return;
        }
        // Undoes the split made by ApplyAbsolute: value register 255 and offset 36 give 255 - 71 +
        // 36 = 220. One offset register is enough, since a set writes the same code to all of the
        // rail's offset registers.
        if ((mode2 & kMode2OffsetEnable) != 0) {
            uint8_t extra = 0;
            if (!SmbusTryReadByte(kController, Graphics() ? kGraphicsOffset[0] : kCoreOffset[0],
                                  &extra)) {
                Fail(status);
                return;
            }
            index += extra;
        }
    } else if (code < kOffsetNegativeZero) {
        // Codes 0x00 to 0x7F are steps upwards: 4 gives index 131, or +20 mV.
        index = code + kOffsetZeroIndex;
    } else if (code > kOffsetNegativeZero) {
        // Codes 0x81 to 0xFF are negative steps in two's complement: 0x81 gives index 0 (-635 mV)
        // and 0xFF gives index 126 (-5 mV).
        index = code - kOffsetNegativeBase;
    } else {
        // 0x80 would decode to 128 - 129 = -1, below the published range, so it is read as no
        // offset.
        index = kOffsetZeroIndex;
    }
    if (dID == vritems::kCoreVoltageId) {
        Trace("taboD1+ dOutValue  : 0x%x\n", uint32_t(index));
    } else {
        Trace("taboD2+ dOutValue  : 0x%x\n", uint32_t(index));
    }
    // The traces above print the index as decoded; clamping comes after them, so both figures can
    // be found in the log.
    index = ReportedIndex("C_VRM_VOLTAGE", dID, index, descriptor.count, code);
    status->value = dID == vritems::kCoreVoltageId || Graphics() ? uint32_t(index) : 0;
    status->status = ITEM_STATUS_OK;
}

// Every controller write passes through here, so registersWritten counts the writes that succeeded
// and leaves out the one that failed.
bool C_VRM_VOLTAGE::WriteRegister(uint8_t reg, uint8_t value) {
    if (SmbusWriteByte(kController, reg, value) != 0) {
        return false;
    }
    ++registersWritten;
    return true;
}

// False when the register could not be read or written: nothing is written after a failed
// read.
bool C_VRM_VOLTAGE::ModifyRegister(uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    if (!SmbusTryReadByte(kController, reg, &value)) {
        return false;
    }
    // Bits outside clear and set keep their value. Setting comes after clearing, so a bit named in
    // both masks ends up set.
    return WriteRegister(reg, uint8_t((value & ~clear) | set));
}

// Stops at the first failed write, which leaves the earlier registers of the rail with the new
// code and the later ones with the old.
bool C_VRM_VOLTAGE::WriteOffsetRegisters(uint8_t code) {
    if (Graphics()) {
        for (uint8_t reg : kGraphicsOffset) {
            if (!WriteRegister(reg, code)) {
                return false;
            }
        }
    } else {
        for (uint8_t reg : kCoreOffset) {
            if (!WriteRegister(reg, code)) {
                return false;
            }
        }
    }
    return true;
}

// Reverses the sum in GetItem. The upper bound of 510 is what the value register and an offset
// register can hold together, 255 each; a code outside the bounds is refused before the first
// write.
bool C_VRM_VOLTAGE::ApplyAbsolute(int32_t index) {
    const int32_t code = kAbsoluteCodeAtIndex0 + index - baseIndex;
    if (code < 0 || code > 2 * kMaxCode) {
        return false;
    }
    // The offset enable goes off before any code is written, so an offset left by an earlier set
    // is not added to the new code. Codes up to 255 leave it off.
    if (!ModifyRegister(_smb_mod_cmd1, 0, kMode1AbsoluteSelect) ||
        !ModifyRegister(_smb_mod_cmd2, kMode2OffsetEnable, 0)) {
        return false;
    }
    uint8_t valueCode = uint8_t(code);
    // For index 220 the code is 291: the offset registers get 36 and the value register 255,
    // replacing the 35 to which the cast above wrapped. The offset is written before its enable
    // bit is set, so the bit does not bring in an old offset.
    if (code > kMaxCode) {
        if (!WriteOffsetRegisters(uint8_t(code - kMaxCode)) ||
            !ModifyRegister(_smb_mod_cmd2, 0, kMode2OffsetEnable)) {
            return false;
        }
        valueCode = uint8_t(kMaxCode);
    }
    if (!WriteRegister(valueRegister, valueCode)) {
        return false;
    }
    if (Graphics()) {
        Trace("taboC3+ nVolIndex  : 0x%x\n", uint32_t(valueCode));
    } else {
        Trace("taboC1+ nVolIndex  : 0x%x\n", uint32_t(valueCode));
    }
    return true;
}

// Index 255 would encode as 255 - 127 = 0x80, which GetItem reads as no offset, so 254 is the last
// index accepted.
bool C_VRM_VOLTAGE::ApplyOffset(int32_t index) {
    if (index < 0 || index > kOffsetMaxIndex) {
        return false;
    }
    // Index 0 gives 129 (0x81, -127 steps), 126 gives 255 (-1 step), 127 gives 0 and 254 gives 127
    // steps up.
    const uint8_t code = index < kOffsetZeroIndex ? uint8_t(kOffsetNegativeBase + index)
                                                  : uint8_t(index - kOffsetZeroIndex);
    // The chain stops at the first failure, so the offset registers are written only once both
    // mode registers have been.
    if (!ModifyRegister(_smb_mod_cmd1, kMode1AbsoluteSelect, 0) ||
        !ModifyRegister(_smb_mod_cmd2, 0, kMode2OffsetEnable) || !WriteOffsetRegisters(code)) {
        return false;
    }
    if (Graphics()) {
        Trace("taboC4+ nVolIndex  : 0x%x\n", uint32_t(code));
    } else {
        Trace("taboC2+ nVolIndex  : 0x%x\n", uint32_t(code));
    }
    return true;
}

// A sequence that stops part way has already changed the controller: the trace says how many
// registers it wrote.
void C_VRM_VOLTAGE::SetItem(ItemStatus* status) {
    if (!modesRead) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_VRM_VOLTAGE", descriptor, status->value);
        return;
    }
    const int32_t index = int32_t(status->value);
    Trace("taboC0+ dCurrentIndex  : 0x%x\n", status->value);
    status->status = ITEM_STATUS_OK;
    // Without the apply bit a valid index is accepted with status OK and the controller is left
    // alone.
    if ((status->operation & ITEM_OPERATION_APPLY) == 0) {
        return;
    }
    // Restarted for each set that applies, since the object outlives the call and the failure
    // trace must count this sequence alone.
    registersWritten = 0;
    if (!(Absolute() ? ApplyAbsolute(index) : ApplyOffset(index))) {
        Trace("C_VRM_VOLTAGE::SetItem failed after %d register writes to device 0x%x\n",
              registersWritten, uint32_t(kController));
        status->status = ITEM_STATUS_FAILED;
    }
}

// baseIndex must be the index that register value 0 stands for, because gets and sets both count
// steps from it. The DRAM rail takes 40 in place of the descriptor's default, so the default it
// publishes and the base agree.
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
    uint8_t r = 0;
    // The SMBus helpers take the 7-bit address, so the 8-bit form is shifted: 0x20 becomes 0x10.
    if (!SmbusTryReadByte(deviceAddress >> 1, registerNumber, &r)) {
        status->value = 0;
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    int32_t index = baseIndex;
    // With the DRAM base of 40, 0x05 reads as 45 and 0x85 as 35. Both 0x00 and 0x80 read as the
    // default.
    if ((r & kMiscBelowDefault) != 0) {
        index = baseIndex - (r & kMiscStepsMask);
    } else {
        index = baseIndex + r;
    }
    index = ReportedIndex("C_MISC_VOLTAGE", descriptor.id, index, descriptor.count, r);
    status->value = uint32_t(index);
    status->status = ITEM_STATUS_OK;
    Trace("C_MISC_VOLTAGE::GetItem: pStatus->value = 0x%x\n", status->value);
}

// The register holds seven bits of steps and a sign; a distance of more than 127 steps from
// the default has no encoding and is not written. A save with apply first reads the register:
// the firmware applies a saved voltage at the next boot, so a voltage the device did not take
// now must not be saved for it either.
void C_MISC_VOLTAGE::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_MISC_VOLTAGE", descriptor, status->value);
        return;
    }
    const uint32_t index = status->value;
    Trace("C_MISC_VOLTAGE::SetItem Start...\n");
    const uint32_t saveAndApply = ITEM_OPERATION_SAVE | ITEM_OPERATION_APPLY;
    uint8_t present = 0;
    if ((status->operation & saveAndApply) == saveAndApply &&
        !SmbusTryReadByte(deviceAddress >> 1, registerNumber, &present)) {
        Trace("C_MISC_VOLTAGE::SetItem device 0x%x does not answer, nothing saved\n",
              uint32_t(deviceAddress >> 1));
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    status->status = ITEM_STATUS_OK;
    if ((status->operation & ITEM_OPERATION_SAVE) != 0 && !WriteValue(index + 1)) {
        status->status = ITEM_STATUS_FAILED;
    }
    if ((status->operation & ITEM_OPERATION_APPLY) != 0) {
        const uint32_t base = uint32_t(baseIndex);
        const uint32_t steps = index >= base ? index - base : base - index;
        const uint32_t code = index >= base ? steps : steps | kMiscBelowDefault;
        if (steps > kMiscStepsMask ||
            SmbusWriteByte(deviceAddress >> 1, registerNumber, uint8_t(code)) != 0) {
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

// A pad whose configuration could not be read or written fails the get or set.
void C_GPIO_RAIL_VOLTAGE::GetItem(ItemStatus* status) {
    const uint8_t mode = GetPchGpioPadMode(Pad());
    if (mode == PAD_MODE_UNKNOWN) {
        status->value = 0;
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // The level is taken from how the pad is configured: input-high is index 1, and each other
    // known mode is index 0. SetItem writes the same two states.
    status->value = mode == PAD_MODE_INPUT_HIGH ? 1 : 0;
    status->status = ITEM_STATUS_OK;
}

void C_GPIO_RAIL_VOLTAGE::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_GPIO_RAIL_VOLTAGE", descriptor, status->value);
        return;
    }
    status->status = ITEM_STATUS_OK;
    // Saved as index + 1, as for the misc rails: index 0 is stored as 1 and index 1 as 2. The
    // apply still runs if this fails.
    if ((status->operation & ITEM_OPERATION_SAVE) != 0 && !WriteValue(status->value + 1)) {
        status->status = ITEM_STATUS_FAILED;
    }
    if ((status->operation & ITEM_OPERATION_APPLY) != 0) {
        // Bit 0 of the index picks the state: 1 makes the pad an input, 0 makes it an output.
        const bool done =
            (status->value & 1) != 0 ? SetPchGpioPadInput(Pad(), 1) : SetPchGpioPadOutput(Pad());
        if (!done) {
            status->status = ITEM_STATUS_FAILED;
        }
    }
}
