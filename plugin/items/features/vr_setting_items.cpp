// Every controller access runs under the ACPI global lock, which the firmware also takes for
// the controller. A lock not obtained leaves the status untouched and the controller alone.
#include "plugin/items/features/vr_setting_items.h"

#include "platform/acpi.h"
#include "platform/primitives.h"
#include "platform/smbus.h"
#include "platform/trace_sink.h"
#include "plugin/framework/item_range.h"
#include "plugin/items/features/vr_setting_regs.h"

namespace {

using namespace vrsetting;

constexpr uint32_t kMaxLoadLineIndex = 7;

struct PhaseRegister {
    uint8_t reg;
    uint8_t mask;  // the bits this row owns
    uint8_t standard;
    uint8_t extreme;
};

constexpr PhaseRegister kPhaseRows[] = {
    {.reg = kPhaseMode1, .mask = kPhaseMode1Bits, .standard = 0x00, .extreme = 0x20},
    {.reg = kPhaseMode2, .mask = kPhaseMode2Bits, .standard = 0x00, .extreme = 0x10},
    {.reg = kPhase1, .mask = kWholeRegister, .standard = 0x00, .extreme = 0x33},
    {.reg = kPhase2, .mask = kWholeRegister, .standard = 0x00, .extreme = 0x33},
    {.reg = kPhase3, .mask = kWholeRegister, .standard = 0x00, .extreme = 0x19},
    {.reg = kPhase4, .mask = kWholeRegister, .standard = 0x00, .extreme = 0x00},
    {.reg = kPhase5, .mask = kPhase5Bits, .standard = 0x00, .extreme = 0x00},
    {.reg = kPhase6, .mask = kWholeRegister, .standard = 0x00, .extreme = 0x00},
    {.reg = kPhase7, .mask = kWholeRegister, .standard = 0x33, .extreme = 0x33},
    {.reg = kPhase8, .mask = kWholeRegister, .standard = 0x33, .extreme = 0x33},
};
constexpr uint32_t kExtremeIndex = 1;
constexpr uint32_t kPhaseRowCount = sizeof(kPhaseRows) / sizeof(kPhaseRows[0]);
// A power-phase index the firmware keeps for itself: taken and reported, never written to the
// controller.
constexpr uint32_t kPhaseFirmwareIndex = 3;

// What a sequence of register writes had done when it stopped: the registers already written
// and the one that failed.
struct WriteProgress {
    uint8_t written[kPhaseRowCount][2];  // register, value
    uint32_t count = 0;
    uint8_t failedReg = 0;

    bool Write(uint8_t reg, uint8_t value) {
        if (SmbusWriteByte(kController, reg, value) != 0) {
            failedReg = reg;
            return false;
        }
        written[count][0] = reg;
        written[count][1] = value;
        ++count;
        return true;
    }
    void TraceStop(uint32_t id) const {
        Trace("C_VR_SETTING_ITEM::SetItem item %08X stopped at register %02X, %d written\n", id,
              uint32_t(failedReg), count);
        for (uint32_t i = 0; i < count; ++i) {
            Trace("C_VR_SETTING_ITEM::SetItem wrote %02X to register %02X\n",
                  uint32_t(written[i][1]), uint32_t(written[i][0]));
        }
    }
};

// The first index whose code is `code`, or -1.
int32_t LoadLineIndex(uint8_t code) {
    for (uint32_t i = 0; i <= kMaxLoadLineIndex; ++i) {
        if (kLoadLineCodes[i] == code) {
            return int32_t(i);
        }
    }
    return -1;
}

}  // namespace

C_VR_SETTING_ITEM::C_VR_SETTING_ITEM(const ItemDescriptor& d, uint32_t size, uint32_t offset,
                                     const uint16_t* variableName, const Guid* variableGuid,
                                     bool oneBased)
    : C_VARIABLE_ITEM(d, variableName, variableGuid, size, offset) {
    ItemStatus stored = {};
    C_CACHED_ITEM::GetItem(&stored);
    const uint32_t v = stored.value;
    currentIndex = int32_t(oneBased && v != 0 ? v - 1 : v);
    if (IgdActiveFlag() == 0) {
        Trace("IGD_OR_OGD = %d \n", 0);
        if (descriptor.id == vrsettings::kGraphicsLoadLineId) {
            descriptor.flags |= ITEM_FLAG_INTERNAL;
        }
    }
}

// A get whose controller read failed answers FAILED with value 0: a failed read yields 0,
// which would otherwise pass for the code of index 7.
void C_VR_SETTING_ITEM::GetItem(ItemStatus* status) {
    status->value = uint32_t(currentIndex.load());
    const GlobalLockGuard lock(kGlobalLockTimeoutMs);
    if (!lock.held()) {
        return;
    }
    int32_t index = -1;
    bool read = true;
    if (descriptor.id == vrsettings::kCoreLoadLineId) {
        uint8_t first = 0;
        uint8_t second = 0;
        read = SmbusTryReadByte(kController, kCoreLoadLine1, &first) &&
               SmbusTryReadByte(kController, kCoreLoadLine2, &second);
        index = first == second ? LoadLineIndex(first) : -1;
    } else if (descriptor.id == vrsettings::kGraphicsLoadLineId) {
        uint8_t code = 0;
        read = SmbusTryReadByte(kController, kGraphicsLoadLine, &code);
        index = LoadLineIndex(code);
    }
    if (!read) {
        status->value = 0;
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    if (index >= 0) {
        status->value = uint32_t(index);
    }
    status->status = ITEM_STATUS_OK;
}

bool C_VR_SETTING_ITEM::SetLoadLine(uint32_t index) {
    const uint8_t code = kLoadLineCodes[index];
    WriteProgress progress;
    const bool done =
        descriptor.id == vrsettings::kCoreLoadLineId
            ? progress.Write(kCoreLoadLine1, code) && progress.Write(kCoreLoadLine2, code)
            : progress.Write(kGraphicsLoadLine, code);
    if (!done) {
        progress.TraceStop(descriptor.id);
    }
    return done;
}

// A register shared with other settings is read, merged and written back; when that read
// fails the row stops there, since writing a merge of a failed read would clear the other
// settings' bits. A row that stops says which registers it had already written.
bool C_VR_SETTING_ITEM::SetPowerPhase(uint32_t index) {
    WriteProgress progress;
    for (const PhaseRegister& row : kPhaseRows) {
        const uint8_t value = index == kExtremeIndex ? row.extreme : row.standard;
        uint8_t merged = value;
        if (row.mask != kWholeRegister) {
            uint8_t old = 0;
            if (!SmbusTryReadByte(kController, row.reg, &old)) {
                progress.failedReg = row.reg;
                progress.TraceStop(descriptor.id);
                return false;
            }
            merged = uint8_t((old & ~row.mask) | value);
        }
        if (!progress.Write(row.reg, merged)) {
            progress.TraceStop(descriptor.id);
            return false;
        }
    }
    return true;
}

// `value` is a load-line level 0-7 or a power-phase index; the operation is not consulted.
// Level 7 (code 0x00) has no label, but a get of a controller at code 0x00 reports it, so a
// host that writes back what it read must be able to set it.
void C_VR_SETTING_ITEM::SetItem(ItemStatus* status) {
    const uint32_t index = status->value;
    const bool phase = descriptor.id == vrsettings::kPowerPhaseId;
    if (phase && index == kPhaseFirmwareIndex) {
        currentIndex = int32_t(index);
        status->status = ITEM_STATUS_OK;
        return;
    }
    // Power-phase index 2 has no row.
    if (index > (phase ? kExtremeIndex : kMaxLoadLineIndex)) {
        RefuseValue(status, "C_VR_SETTING_ITEM", descriptor, index);
        return;
    }
    const GlobalLockGuard lock(kGlobalLockTimeoutMs);
    if (!lock.held()) {
        return;
    }
    const bool written = phase ? SetPowerPhase(index) : SetLoadLine(index);
    if (!written) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    currentIndex = int32_t(index);
    status->status = ITEM_STATUS_OK;
}
