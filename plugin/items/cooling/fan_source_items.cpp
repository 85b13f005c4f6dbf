#include "plugin/items/cooling/fan_source_items.h"

#include <atomic>

#include "platform/acpi.h"
#include "platform/sio.h"
#include "platform/trace_sink.h"
#include "plugin/framework/item_range.h"
#include "plugin/items/cooling/fan_control_regs.h"

namespace {

// The multi-source switch waits less for the lock than the other fan items.
constexpr uint32_t kMultiSourceLockTimeoutMs = 1000;

struct SourceSelector {
    uint32_t sourceId;
    uint8_t selector;
};
// Two identifiers share the software temperature selector, so a controller cannot tell them apart.
// A selector must fit in bits 4:0 and differ from kSelectorNone, which marks an empty slot.
constexpr SourceSelector kSourceMap[] = {
    {.sourceId = 0x06030012, .selector = 0x1C},  // CPU temperature
    {.sourceId = 0x06030015, .selector = 0x10},  // CPU package temperature
    {.sourceId = 0x06030020, .selector = 0x01},  // motherboard temperature
    {.sourceId = fan::kGpuTemperatureId, .selector = fan::kSelectorSoftwareTemp},
    {.sourceId = 0x0406002D, .selector = fan::kSelectorSoftwareTemp},
};

// The answer for an unlisted source, 0xFF, lies outside the five selector bits, so it cannot be
// mistaken for a real selector.
uint8_t SelectorOf(uint32_t sourceId) {
    for (const SourceSelector& row : kSourceMap) {
        if (row.sourceId == sourceId) {
            return row.selector;
        }
    }
    return fan::kSelectorUnmapped;
}

bool KnownSource(uint32_t sourceId) {
    return SelectorOf(sourceId) != fan::kSelectorUnmapped;
}

// A fan number of the header table; the whole word counts, so 0x101 is no fan 1.
bool KnownFan(uint32_t word) {
    return word < fan::kFanCount;
}

// The range test has to come first, because the word indexes the header table.
bool HasSoftwareTemperature(uint32_t word) {
    return KnownFan(word) && fan::SoftwareTempRegister(fan::kFanHeaders[word].bank) != 0;
}

// Words before the end mark, never reading past dataSize bytes.
uint32_t CountWords(const ItemStatus* status) {
    if (status->data == nullptr) {
        return 0;
    }
    // Rounds down, so 10 bytes count as two words. The end mark is optional: a block that fills
    // its size exactly is read in full.
    const uint32_t limit = status->dataSize / sizeof(uint32_t);
    uint32_t count = 0;
    while (count < limit && status->data[count] != fan::kEndOfBlock) {
        ++count;
    }
    return count;
}

// Bits in keep survive and bits in set are added. Storing selector 0x0B over 0xE1 keeps 0xE0 and
// writes 0xEB. The read and the write are separate accesses, so callers hold the global lock
// around them.
void ModifyHwmReg(uint8_t bank, uint8_t reg, uint8_t keep, uint8_t set) {
    const uint8_t old = ReadHwmReg(bank, reg);
    WriteHwmReg(bank, reg, uint8_t((old & keep) | set));
}

// Replaces the selector bits only; bits 7:5 of the selector registers belong to other
// settings, so an unmapped source (0xFF) must not spill into them.
void SetSelector(uint8_t bank, uint8_t reg, uint8_t selector) {
    ModifyHwmReg(bank, reg, uint8_t(~fan::kSelectorMask), selector & fan::kSelectorMask);
}

void SetMultiSource(uint8_t bank, bool on) {
    if (on) {
        // Keeping 0xFF preserves the other bits of the register and adds only the enable bit.
        ModifyHwmReg(bank, fan::kMultiSourceControl, 0xFF, fan::kMultiSourceEnable);
    } else {
        ModifyHwmReg(bank, fan::kMultiSourceControl, uint8_t(~fan::kMultiSourceEnable), 0);
    }
}

// Holds the fan controllers while their registers change.
class ControllerUpdate {
public:
    // Clearing the bit starts the hold and the destructor sets it again, so every return path ends
    // the hold. Copying is disabled because a second destructor would set the bit again.
    ControllerUpdate() {
        ClearSioRegBits(fan::kUpdateGateDevice, fan::kUpdateGateReg, fan::kUpdateGateBit);
    }
    ~ControllerUpdate() {
        SetSioRegBits(fan::kUpdateGateDevice, fan::kUpdateGateReg, fan::kUpdateGateBit);
    }
    ControllerUpdate(const ControllerUpdate&) = delete;
    ControllerUpdate& operator=(const ControllerUpdate&) = delete;
};

}  // namespace

bool ApplyFanTempSources(FanSourceMode mode, uint32_t fanNumber, uint32_t source1, uint32_t source2,
                         uint32_t source3, uint32_t given) {
    if (fanNumber >= fan::kFanCount) {
        Trace("Error: Wrong Fan %d.\n", fanNumber);
        return false;
    }
    GlobalLockGuard lock(kMultiSourceLockTimeoutMs);
    if (!lock.held()) {
        return false;
    }
    // Declared after the lock and so destroyed before it: the gate is set again while the lock is
    // still held.
    ControllerUpdate update;
    const uint8_t bank = fan::kFanHeaders[fanNumber].bank;
    uint8_t selector1 = SelectorOf(source1);
    // Multi-source goes off before any selector changes and, in Multi mode, comes back on only
    // after all three are written, so the controller never combines old and new slots. Single mode
    // needs just this step and the first selector.
    SetMultiSource(bank, false);
    SetSelector(bank, fan::kSourceSelect1, selector1);
    if (mode != FanSourceMode::Multi) {
        return true;
    }
    // `given` says how many sources count, because the arguments beyond it are placeholders. With
    // given at 2, source3 is not looked up and its slot ends as kSelectorNone.
    uint8_t selector2 = given >= 2 ? SelectorOf(source2) : fan::kSelectorUnmapped;
    uint8_t selector3 = given >= 3 ? SelectorOf(source3) : fan::kSelectorUnmapped;
    for (uint8_t* s : {&selector1, &selector2, &selector3}) {
        if (*s == fan::kSelectorUnmapped) {
            *s = fan::kSelectorNone;
        }
    }
    SetSelector(bank, fan::kSourceSelect1, selector1);
    SetSelector(bank, fan::kSourceSelect2, selector2);
    SetSelector(bank, fan::kSourceSelect3, selector3);
    SetMultiSource(bank, true);
    return true;
}

void C_FAN_SOURCE_ITEM::SetItem(ItemStatus* status) {
    Trace("SW Call SetItem 0x04060022.\n");
    const uint32_t count = CountWords(status);
    // A fan without its temperature is no pair: nothing is written, and the set says so.
    if (count % 2 != 0) {
        Trace("Error: Wrong input buffer size = %d.\n", count);
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // The block is checked whole before the first write: all pairs or none.
    for (uint32_t i = 0; i < count; i += 2) {
        if (!HasSoftwareTemperature(status->data[i])) {
            RefuseValue(status, "C_FAN_SOURCE_ITEM", descriptor, status->data[i]);
            return;
        }
    }
    GlobalLockGuard lock(kGlobalLockTimeoutMs);
    if (!lock.held()) {
        return;
    }
    {
        ControllerUpdate update;
        for (uint32_t i = 0; i < count; i += 2) {
            const uint32_t fanNumber = status->data[i];
            const uint8_t temperature = uint8_t(status->data[i + 1]);
            const uint8_t bank = fan::kFanHeaders[fanNumber].bank;
            Trace("Fan %d Bank = 0x%x, Temperature = %d.\n", fanNumber, uint32_t(bank),
                  uint32_t(temperature));
            const uint8_t reg = fan::SoftwareTempRegister(bank);
            WriteHwmReg(fan::kSoftwareTempBank, reg, temperature);
            SetMultiSource(bank, false);
            SetSelector(bank, fan::kSourceSelect1, fan::kSelectorSoftwareTemp);
        }
    }
    status->status = ITEM_STATUS_OK;
}

// The fan number and every source word are checked before the lock is taken; a lock that
// could not be taken means nothing was programmed, and the set says so.
void C_FAN_MULTI_SOURCE_ITEM::SetItem(ItemStatus* status) {
    Trace("Group04 MultiSource Switch - SetItem 0x%x.\n", descriptor.id);
    const uint32_t count = CountWords(status);
    Trace("bSourceCnt = %08X.\n", count);
    // An empty block, or a fan number without a source, asks for nothing and succeeds.
    if (count < 2) {
        status->status = ITEM_STATUS_OK;
        return;
    }
    const uint32_t* words = status->data;
    if (!KnownFan(words[0])) {
        RefuseValue(status, "C_FAN_MULTI_SOURCE_ITEM", descriptor, words[0]);
        return;
    }
    for (uint32_t i = 1; i < count; ++i) {
        if (!KnownSource(words[i])) {
            RefuseValue(status, "C_FAN_MULTI_SOURCE_ITEM", descriptor, words[i]);
            return;
        }
    }
    const uint32_t fanNumber = words[0];
    bool applied = false;
    // The count includes the fan number, so four words mean three sources and three words mean
    // two. The last argument passes that number on.
    if (count == 4) {
        Trace("FanId = %d, Source1 = 0x%x, Source2 = 0x%x, Source3 = 0x%x.\n", fanNumber, words[1],
              words[2], words[3]);
        applied =
            ApplyFanTempSources(FanSourceMode::Multi, fanNumber, words[1], words[2], words[3], 3);
    } else if (count == 3) {
        Trace("FanId = %d, Source1 = 0x%x, Source2 = 0x%x.\n", fanNumber, words[1], words[2]);
        applied = ApplyFanTempSources(FanSourceMode::Multi, fanNumber, words[1], words[2], 0, 2);
    } else {
        Trace("FanId = %d, Source1 = 0x%x.\n", fanNumber, words[1]);
        applied = ApplyFanTempSources(FanSourceMode::Single, fanNumber, words[1], 0, 0, 1);
    }
    status->status = applied ? ITEM_STATUS_OK : ITEM_STATUS_FAILED;
}

void C_STORED_VALUE_ITEM::GetItem(ItemStatus* status) {
    // Get and set can run on different threads, and this load is not under the global lock, so
    // both go through atomic_ref. kStoredValueNone marks an item without a value, which makes the
    // get fail; a host that stores that same number gets the same failure.
    const int32_t value = std::atomic_ref(storedValue).load();
    if (value == kStoredValueNone) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    status->value = uint32_t(value);
    status->status = ITEM_STATUS_OK;
}

void C_STORED_VALUE_ITEM::SetItem(ItemStatus* status) {
    // The cast keeps the bit pattern, so GetItem returns the same 32 bits after casting back.
    std::atomic_ref(storedValue).store(int32_t(status->value));
    GlobalLockGuard lock(kGlobalLockTimeoutMs);
    if (!lock.held()) {
        return;
    }
    status->status = ITEM_STATUS_OK;
}
