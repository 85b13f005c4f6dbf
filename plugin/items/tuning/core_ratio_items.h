// Per-slot turbo ratio limits of the performance and efficient cores: the select items that
// hold the slot (255 = commit) and the ratio items that read, stage and commit ratios.
#pragma once
#include <cstdint>

#include "plugin/framework/item_base.h"

namespace coreratio {

constexpr uint32_t kPerformanceSelectId = 0x030600F0;
constexpr uint32_t kEfficientSelectId = 0x030600F5;
constexpr uint32_t kDefaultRatioId = 0x030600F9;
constexpr uint32_t kPerformanceRatioId = 0x03060013;
constexpr uint32_t kEfficientRatioId = 0x03060015;

// Internal firmware-variable items.
constexpr uint32_t kPerformanceCoreCountId = 0x0300FF20;
constexpr uint32_t kEfficientCoreCountId = 0x0300FF21;
constexpr uint32_t kEfficientBaseRatioId = 0x0300FF23;
// Indexed by slot. The ids skip 0x0300FF18, so they cannot be formed as a base plus the slot the
// way the saved-ratio ids are.
constexpr uint32_t kDefaultRatioIds[] = {0x0300FF13, 0x0300FF14, 0x0300FF15, 0x0300FF16,
                                         0x0300FF17, 0x0300FF19, 0x0300FF1A, 0x0300FF1B};
constexpr uint32_t kPerformanceModeId = 0x03FF0001;
constexpr uint32_t kPerformanceSavedRatioId = 0x03FF0002;  // + slot
constexpr uint32_t kEfficientModeId = 0x03FF0011;
constexpr uint32_t kEfficientSavedRatioId = 0x03FF0012;  // + slot

// The largest value the 8-bit SelectedCore can hold; the select item accepts it whatever the core
// count.
constexpr uint32_t kCommitSlot = 255;
constexpr uint32_t kSavedRatioMode = 2;

}  // namespace coreratio

class C_CORE_SELECT_ITEM : public C_ITEM {
public:
    explicit C_CORE_SELECT_ITEM(const ItemDescriptor& d);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    // Starts at 0, so the ratio items work on slot 0 until another is selected. It stays at 255
    // after a commit, so a slot has to be selected again before the next ratio is staged.
    uint8_t SelectedCore = 0;
};

class C_TURBO_RATIO_ITEM : public C_ITEM {
public:
    explicit C_TURBO_RATIO_ITEM(const ItemDescriptor& d);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    bool Performance() const;
    uint32_t SelectedSlot();
    void ApplyWay(ItemStatus* status, uint32_t slot);
    void SaveWay(ItemStatus* status, uint32_t slot);
    void CommitPerformanceToProcessor(ItemStatus* status);
    void CommitEfficientToProcessor(ItemStatus* status);
    static void TracePartialCommit(uint64_t limits);

    // 1 after a save-way call, 0 after an apply-way call. The flag belongs to one ratio item, so
    // save-way staging for one kind of core does not redirect the other kind's commit.
    uint8_t SwPatchFlag = 0;
};
