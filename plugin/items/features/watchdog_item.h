// The Super I/O watchdog timer: a set arms it with a count, or disarms it with 0.
#pragma once
#include "plugin/framework/item_base.h"

class C_WATCHDOG_ITEM : public C_ITEM {
public:
    explicit C_WATCHDOG_ITEM(const ItemDescriptor& d) : C_ITEM(d) {}
    // The low byte of the value is the count; there is no read-back.
    void SetItem(ItemStatus* status) override;
};
