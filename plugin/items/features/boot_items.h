// Boot items: a request for the firmware setup screen at the next start, and its withdrawal.
#pragma once
#include "plugin/framework/item_base.h"

// "OsIndications" bit 0: boot to the firmware user interface.
constexpr uint32_t kOsIndicationBootToFirmwareUi = 0x01;

class C_ENTER_SETUP_ITEM : public C_ITEM {
public:
    explicit C_ENTER_SETUP_ITEM(const ItemDescriptor& d) : C_ITEM(d) {}
    void SetItem(ItemStatus* status) override;
};
