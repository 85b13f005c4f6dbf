// The handshake: wait for run/busy to clear, write the command with run/busy set, wait again
// (a command that does not complete in time is a timeout), then read the register twice 10 ms
// apart; a completed command reads the same both times.
#include "plugin/items/tuning/oc_mailbox.h"

#include "platform/delay.h"
#include "platform/primitives.h"
#include "plugin/items/tuning/oc_mailbox_regs.h"

namespace {

using namespace ocmailbox;

constinit OsLock g_sequenceLock;

uint32_t High(uint64_t value) {
    return uint32_t(value >> 32);
}
uint32_t Low(uint64_t value) {
    return uint32_t(value);
}

// Every wait costs at least one DelayMs(1).
uint32_t WaitMailboxIdle() {
    uint16_t polls = 0;
    bool busy = false;
    do {
        uint64_t value = 0;
        ReadMsr(kMsr, &value);
        busy = (High(value) & kRunBusy) != 0;
        DelayMs(1);
        ++polls;
    } while (busy && polls < kIdlePolls);
    return busy ? kBusy : kOk;
}

uint32_t Transaction(uint32_t kind, uint32_t commandWord, uint32_t data, uint32_t* result,
                     uint32_t* completion) {
    if (kind != kKindOverclocking) {
        return kWrongKind;
    }
    const uint32_t idle = WaitMailboxIdle();
    if (idle != kOk) {
        return idle;
    }
    WriteMsr(kMsr, uint64_t(commandWord | kRunBusy) << 32 | data);
    // A command still running after the wait timed out: what the register holds then is the
    // request itself, not a completion code.
    if (WaitMailboxIdle() != kOk) {
        return kBusy;
    }
    uint64_t first = 0;
    uint64_t second = 0;
    ReadMsr(kMsr, &first);
    DelayMs(kReadBackDelayMs);
    ReadMsr(kMsr, &second);
    if (High(first) != High(second) && Low(first) != Low(second)) {
        return kInconsistentReadBack;
    }
    *completion = (High(first) >> kCommandShift) & kFieldMask;
    if (result != nullptr) {
        *result = Low(first);
    }
    return kOk;
}

// Runs a reading command; `data` is only written when the command succeeded.
uint32_t ReadCommand(uint32_t commandWord, uint32_t* data, uint32_t* completion) {
    uint32_t result = 0;
    uint32_t code = 0;
    const uint32_t transport = OcMailboxRead(kKindOverclocking, commandWord, &result, &code);
    if (transport == kOk) {
        *completion = code;
        if (code == 0) {
            *data = result;
        }
    }
    return transport;
}

}  // namespace

OcMailboxSequence::OcMailboxSequence() : guard_(g_sequenceLock) {}

uint32_t OcMailboxRead(uint32_t kind, uint32_t commandWord, uint32_t* data, uint32_t* completion) {
    return Transaction(kind, commandWord, *data, data, completion);
}

uint32_t OcMailboxWrite(uint32_t kind, uint32_t commandWord, uint32_t data, uint32_t* completion) {
    return Transaction(kind, commandWord, data, nullptr, completion);
}

uint32_t GetOcCaps(OcCaps* caps, uint32_t* completion) {
    uint32_t data = 0;
    const uint32_t transport =
        ReadCommand(CommandWord(kCmdGetOcCaps, caps->DomainId), &data, completion);
    if (transport == kOk && *completion == 0) {
        caps->RatioLimit = uint8_t(data & kCapsRatioLimitMask);
        caps->RatioAdjustable = (data & kCapsRatioAdjustable) != 0 ? 1 : 0;
        caps->OverrideAllowed = (data & kCapsOverrideAllowed) != 0 ? 1 : 0;
        caps->OffsetAllowed = (data & kCapsOffsetAllowed) != 0 ? 1 : 0;
    }
    return transport;
}

uint32_t GetVfItem(VfItem* item, uint32_t* completion) {
    uint32_t data = 0;
    const uint32_t transport =
        ReadCommand(CommandWord(kCmdGetVfItem, item->DomainId, item->Param2), &data, completion);
    if (transport == kOk && *completion == 0) {
        VfSettingsRecord& vf = item->VfSettings;
        vf.MaxOcRatio = uint8_t(data & kVfRatioMask);
        vf.VoltageTargetMode = (data & kVfModeBit) != 0 ? 1 : 0;
        vf.VoltageTarget = UnitsToVoltage(uint16_t(data >> kVfTargetShift & kVfTargetMask));
        vf.VoltageOffset = UnitsToOffset(uint16_t(data >> kVfOffsetShift & kVfOffsetMask));
    }
    return transport;
}

uint32_t SetVfItem(VfItem item, uint32_t* completion) {
    const VfSettingsRecord& vf = item.VfSettings;
    const uint32_t data = uint32_t(vf.MaxOcRatio) |
                          (VoltageToUnits(vf.VoltageTarget) & kVfTargetMask) << kVfTargetShift |
                          ((vf.VoltageTargetMode & 1u) != 0 ? kVfModeBit : 0) |
                          (OffsetToUnits(vf.VoltageOffset) & kVfOffsetMask) << kVfOffsetShift;
    return OcMailboxWrite(kKindOverclocking, CommandWord(kCmdSetVfItem, item.DomainId, item.Param2),
                          data, completion);
}

uint32_t GetFivrConfig(FivrConfig* config, uint32_t* completion) {
    uint32_t data = 0;
    const uint32_t transport = ReadCommand(CommandWord(kCmdGetFivrConfig), &data, completion);
    if (transport == kOk && *completion == 0) {
        config->FlagBit2 = (data & kFivrFlagBit2) != 0 ? 1 : 0;
        config->FlagBit3 = (data & kFivrFlagBit3) != 0 ? 1 : 0;
    }
    return transport;
}

uint32_t SetFivrConfig(FivrConfig config, uint32_t* completion) {
    const uint32_t data = ((config.FlagBit2 & 1u) != 0 ? kFivrFlagBit2 : 0) |
                          ((config.FlagBit3 & 1u) != 0 ? kFivrFlagBit3 : 0);
    return OcMailboxWrite(kKindOverclocking, CommandWord(kCmdSetFivrConfig), data, completion);
}

// The target field holds 12 bits: the result is kept within it, so a large target saturates
// instead of wrapping to a small voltage.
uint16_t VoltageToUnits(uint16_t millivolts) {
    if (millivolts == 0) {
        return 0;
    }
    const uint32_t mv = millivolts > kMaxTargetMv ? kMaxTargetMv : millivolts;
    const uint32_t units = (mv * kUnitsPerVolt + kMillivoltsPerVolt / 2) / kMillivoltsPerVolt;
    return uint16_t(units > kVfTargetMask ? kVfTargetMask : units);
}

uint16_t UnitsToVoltage(uint16_t units) {
    if (units == 0) {
        return 0;
    }
    return uint16_t((uint32_t(units) * kMillivoltsPerVolt + kUnitsPerVolt / 2) / kUnitsPerVolt);
}

uint16_t OffsetToUnits(int16_t millivolts) {
    if (millivolts == 0) {
        return 0;
    }
    const bool negative = millivolts < 0;
    uint32_t magnitude = negative ? uint32_t(-int32_t(millivolts)) & 0x7FFF : uint32_t(millivolts);
    if (magnitude > kMaxOffsetMv) {
        magnitude = kMaxOffsetMv;
    }
    const uint32_t units =
        (magnitude * kUnitsPerVolt + kMillivoltsPerVolt / 2) / kMillivoltsPerVolt;
    return uint16_t(negative ? -int32_t(units) : int32_t(units));
}

// The field is 11-bit two's complement; its most negative code, 0x400, is -1024 units
// (-1000 mV), which is what the processor applies for it.
int16_t UnitsToOffset(uint16_t units) {
    if (units == 0) {
        return 0;
    }
    const uint32_t field = units & kVfOffsetMask;
    const bool negative = (field & kVfOffsetSignBit) != 0;
    const uint32_t magnitude = negative ? (kVfOffsetMask + 1 - field) : field;
    const int32_t mv =
        int32_t((magnitude * kMillivoltsPerVolt + kUnitsPerVolt / 2) / kUnitsPerVolt);
    return int16_t(negative ? -mv : mv);
}
