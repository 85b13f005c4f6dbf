// Processor clocks outside the core ratios: the ring (cache) ratio, the integrated-graphics
// ratio and the AVX ratio offset. Every set writes the hardware.
#pragma once
#include <cstdint>

#include "plugin/framework/item_base.h"

namespace clockitems {

constexpr uint32_t kRingRatioId = 0x030600FD;
constexpr uint32_t kGraphicsRatioId = 0x03010060;
constexpr uint32_t kAvxOffsetId = 0x03060F0A;
constexpr uint32_t kSavedGraphicsRatioId = 0x03FF0050;

// Graphics ratio bytes in physical memory.
constexpr uintptr_t kGraphicsDefaultRatio = 0xFEDC5998;  // default and fallback
constexpr uintptr_t kGraphicsRatio = 0xFEDC5994;         // last ratio set; 0xFF: use fallback
constexpr uint8_t kGraphicsRatioUnset = 0xFF;

constexpr uint32_t kRingMinimumRatio = 8;

}  // namespace clockitems

class C_RING_RATIO_ITEM : public C_ITEM {
public:
    explicit C_RING_RATIO_ITEM(const ItemDescriptor& d);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    static void TracePartialWrite(uint32_t ratio);
};

class GT_RATIO_ITEM : public C_ITEM {
public:
    explicit GT_RATIO_ITEM(const ItemDescriptor& d);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    static bool SetMailboxRatio(uint32_t ratio);
};

class C_AVX_OFFSET_ITEM : public C_ITEM {
public:
    explicit C_AVX_OFFSET_ITEM(const ItemDescriptor& d);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;
};
