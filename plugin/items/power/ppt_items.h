// The package-power items "PPT Ctrl", "PPT Limit[W]", "PPT Value[W]" and "PPT PS Flag": one
// class, told apart by identifier. Each constructor reads the processor description, looks up
// the optimised limit and re-applies the persisted power-saving mode.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/os_lock.h"
#include "plugin/framework/item_base.h"

// The arena places items back to back at 4-byte alignment; the Windows x86 ABI would align a
// 64-bit member to 8, so this one is declared 4-byte aligned in both builds.
using ArenaUint64 = uint64_t __attribute__((aligned(4)));

class C_PPT_ITEM : public C_ITEM {
public:
    explicit C_PPT_ITEM(const ItemDescriptor& d);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    // "PPT Value[W]": the average package power since the reading before, in tenths of a watt.
    void ReadPackagePower(ItemStatus* status);
    bool PowerSavingFlag();
    // "PPT Ctrl": writes the limits of the mode asked for, then stores the mode.
    void SetPowerSavingMode(ItemStatus* status);
    bool DefaultLimitsKnown() const;

    std::atomic<uint8_t> PowerSavingMode{0};  // host threads set it while others read it
    // Power readout state; only touched with readingLock held.
    ArenaUint64 PrevData = 0;
    uint32_t PrevCount = 0;
    int32_t lastPower = 0;
    uint32_t CtdpPowerLimit1 = 0;
    uint32_t CtdpPowerLimit2 = 0;
    uint32_t ctdpOptimizeValue = 0;
    OsLock readingLock;
};
