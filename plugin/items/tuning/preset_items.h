// The overclocking presets of group 0x09: the firmware's core ratio mode byte and the preset.
#pragma once
#include <cstdint>

#include "plugin/framework/variable_items.h"

// Always reports mode 2; a set of 255 changes nothing.
class C_RATIO_MODE_ITEM : public C_OCMR_ITEM {
public:
    C_RATIO_MODE_ITEM(const ItemDescriptor& d, uint32_t size, uint32_t offset);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;
};

// A cached variable byte that never reports ITEM_STATUS_DEFAULT.
class C_OC_PRESET_ITEM : public C_OCMR_ITEM {
public:
    C_OC_PRESET_ITEM(const ItemDescriptor& d, uint32_t size, uint32_t offset)
        : C_OCMR_ITEM(d, size, offset) {}
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;
};
