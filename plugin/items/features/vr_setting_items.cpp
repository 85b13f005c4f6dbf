// Every controller access runs under the ACPI global lock, which the firmware also takes for
// the controller. A lock not obtained leaves the status untouched and the controller alone.
#include "plugin/items/features/vr_setting_items.h"

#include "platform/acpi.h"
#include "platform/primitives.h"
#include "platform/smbus.h"
#include "platform/trace_sink.h"
#include "plugin/items/features/vr_setting_regs.h"

namespace {

using namespace vrsetting;

constexpr uint32_t kMaxLoadLineIndex = 7;
// Power-phase index 3 is accepted and stored without touching the controller; 2 has no row.
constexpr uint32_t kPhaseKeepIndex = 3;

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
constexpr uint32_t kStandardIndex = 0;
constexpr uint32_t kExtremeIndex = 1;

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

void C_VR_SETTING_ITEM::GetItem(ItemStatus* status) {
    status->value = uint32_t(currentIndex.load());
    const GlobalLockGuard lock(kGlobalLockTimeoutMs);
    if (!lock.held()) {
        return;
    }
    int32_t index = -1;
    if (descriptor.id == vrsettings::kCoreLoadLineId) {
        const uint8_t first = SmbusReadByte(kController, kCoreLoadLine1);
        const uint8_t second = SmbusReadByte(kController, kCoreLoadLine2);
        index = first == second ? LoadLineIndex(first) : -1;
    } else if (descriptor.id == vrsettings::kGraphicsLoadLineId) {
        index = LoadLineIndex(SmbusReadByte(kController, kGraphicsLoadLine));
    }
    if (index >= 0) {
        status->value = uint32_t(index);
    }
    status->status = ITEM_STATUS_OK;
}

void C_VR_SETTING_ITEM::SetLoadLine(uint32_t index) {
    const uint8_t code = kLoadLineCodes[index];
    if (descriptor.id == vrsettings::kCoreLoadLineId) {
        SmbusWriteByte(kController, kCoreLoadLine1, code);
        SmbusWriteByte(kController, kCoreLoadLine2, code);
    } else {
        SmbusWriteByte(kController, kGraphicsLoadLine, code);
    }
}

// A register shared with other settings is read, merged and written back; when that read
// fails the row stops there, since writing a merge of a failed read would clear the other
// settings' bits.
bool C_VR_SETTING_ITEM::SetPowerPhase(uint32_t index) {
    for (const PhaseRegister& row : kPhaseRows) {
        const uint8_t value = index == kExtremeIndex ? row.extreme : row.standard;
        if (row.mask == kWholeRegister) {
            SmbusWriteByte(kController, row.reg, value);
            continue;
        }
        uint8_t old = 0;
        if (!SmbusTryReadByte(kController, row.reg, &old)) {
            return false;
        }
        SmbusWriteByte(kController, row.reg, uint8_t((old & ~row.mask) | value));
    }
    return true;
}

// `value` is an unsigned index; the operation is not consulted.
void C_VR_SETTING_ITEM::SetItem(ItemStatus* status) {
    const uint32_t index = status->value;
    const bool phase = descriptor.id == vrsettings::kPowerPhaseId;
    if (phase && index == kPhaseKeepIndex) {
        currentIndex = int32_t(index);
        status->status = ITEM_STATUS_OK;
        return;
    }
    const bool inRange =
        phase ? index == kStandardIndex || index == kExtremeIndex : index <= kMaxLoadLineIndex;
    if (!inRange) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    const GlobalLockGuard lock(kGlobalLockTimeoutMs);
    if (!lock.held()) {
        return;
    }
    if (!phase) {
        SetLoadLine(index);
    } else if (!SetPowerPhase(index)) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    currentIndex = int32_t(index);
    status->status = ITEM_STATUS_OK;
}
