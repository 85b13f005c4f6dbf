#include "plugin/items/features/boot_items.h"

#include "platform/mailbox.h"
#include "plugin/framework/item_range.h"
#include "plugin/framework/variable_items.h"

namespace {
constexpr WideName kOsIndications("OsIndications");
}

// 1 asks for the setup screen at the next start, 0 withdraws a request still pending; the
// other bits of the byte are kept. The bit is merged into the byte read, so a read that did not
// reach the firmware stops the set before anything is written, and a 0 that finds no request
// writes nothing.
void C_ENTER_SETUP_ITEM::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_ENTER_SETUP_ITEM", descriptor, status->value);
        return;
    }
    const VariableTransfer read =
        GetFirmwareVariable(kOsIndications.text, &variables::kGlobalVariableGuid, 0, 1);
    if (!read.transferred) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    const uint32_t old = read.value & 0xFF;
    const uint32_t wanted = status->value != 0 ? old | kOsIndicationBootToFirmwareUi
                                               : old & ~kOsIndicationBootToFirmwareUi;
    if (wanted != old || status->value != 0) {
        if (!SetFirmwareVariable(kOsIndications.text, &variables::kGlobalVariableGuid, 0, 1,
                                 wanted)) {
            status->status = ITEM_STATUS_FAILED;
            return;
        }
    }
    status->status = ITEM_STATUS_OK;
}
