// Items of the power chain that act on other items: the power-saving preset of processor and
// PCI Express settings, the turbo profile over two overclocking-variable bytes, and a plain
// performance level kept in memory.
#pragma once
#include <atomic>
#include <cstdint>

#include "plugin/framework/item_base.h"

class C_POWER_SAVE_C_STATE : public C_ITEM {
public:
    explicit C_POWER_SAVE_C_STATE(const ItemDescriptor& d) : C_ITEM(d) {}
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;
};

// Built internal: the item serves the host through the presets, not by itself.
class C_TURBO_PROFILE : public C_ITEM {
public:
    explicit C_TURBO_PROFILE(const ItemDescriptor& d);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;
};

class C_SYSTEM_PERFORMANCE_ITEM : public C_ITEM {
public:
    explicit C_SYSTEM_PERFORMANCE_ITEM(const ItemDescriptor& d) : C_ITEM(d) {}
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    std::atomic<uint8_t> level{0};  // not persisted
};
