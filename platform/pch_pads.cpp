// Every access looks the pad up again and is one mapped byte or word access, so a
// read-modify-write is two separate mappings. A read that fails stops the operation: the
// write would otherwise store a value derived from an undefined byte.
#include "platform/pch_pads.h"

#include "platform/pch_pad_regs.h"
#include "platform/primitives.h"
#include "platform/trace_sink.h"

namespace {

// Clears `clear`, then sets `set` in the byte at the pad's address + byteOffset. False when
// the pad is unknown or its byte could not be read or written.
bool ModifyPadByte(uint32_t pad, uint32_t byteOffset, uint8_t clear, uint8_t set) {
    uint32_t address = PchGpioPadToMmioAddress(pad);
    if (address == 0) {
        return false;
    }
    uint8_t byte = 0;
    if (ReadPhys8(address + byteOffset, &byte) != 0) {
        return false;
    }
    address = PchGpioPadToMmioAddress(pad);
    return WritePhys8(address + byteOffset, uint8_t((byte & ~clear) | set)) == 0;
}

}  // namespace

uint32_t PchGpioPadToMmioAddress(uint32_t pad) {
    const uint32_t group = (pad >> pchpad::kGroupShift) & pchpad::kGroupMask;
    const uint32_t number = pad & pchpad::kPadNumberMask;
    if (group >= pchpad::kGroupCount || number >= pchpad::kGroups[group].padCount) {
        return 0;
    }
    const pchpad::PadGroup& g = pchpad::kGroups[group];
    const uint32_t offset =
        (g.configOffset + number * pchpad::kPadConfigStride) & pchpad::kOffsetMask;
    Trace("PchGpioPadToMmioAddress, GpioPad = 0x%x, Pid = 0x%x, Offset = 0x%x.\n", pad,
          uint32_t(g.pid), offset);
    return pchpad::kSidebandBase | uint32_t(g.pid) << pchpad::kPidShift | offset;
}

bool SetPchGpioPadOutput(uint32_t pad) {
    return ModifyPadByte(pad, 1, pchpad::kByte1OutputDisable, pchpad::kByte1InputDisable);
}

bool SetPchGpioPadInput(uint32_t pad, uint8_t level) {
    return ModifyPadByte(pad, 1, pchpad::kByte1InputDisable, pchpad::kByte1OutputDisable) &&
           ModifyPadByte(pad, 0, pchpad::kOutputLevel, level != 0 ? pchpad::kOutputLevel : 0);
}

bool GetPchGpioPadRxState(uint32_t pad) {
    bool level = false;
    return ReadPchGpioPadRxState(pad, &level) && level;
}

bool ReadPchGpioPadRxState(uint32_t pad, bool* level) {
    const uint32_t address = PchGpioPadToMmioAddress(pad);
    uint8_t byte = 0;
    if (address == 0 || ReadPhys8(address, &byte) != 0) {
        return false;
    }
    *level = (byte & pchpad::kInputLevel) != 0;
    return true;
}

uint8_t GetPchGpioPadMode(uint32_t pad) {
    const uint32_t address = PchGpioPadToMmioAddress(pad);
    uint16_t word = 0;
    if (address == 0 || ReadPhys16(address, &word) != 0) {
        return PAD_MODE_UNKNOWN;
    }
    switch (word & pchpad::kBufferDisableMask) {
        case pchpad::kInputDisable:
            return PAD_MODE_OUTPUT;
        case pchpad::kOutputDisable:
            return (word & pchpad::kOutputLevel) != 0 ? PAD_MODE_INPUT_HIGH : PAD_MODE_INPUT_LOW;
        case pchpad::kBufferDisableMask:
            return PAD_MODE_BOTH_DISABLED;
        default:
            return PAD_MODE_BOTH_ENABLED;
    }
}
