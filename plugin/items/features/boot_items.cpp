#include "plugin/items/features/boot_items.h"

#include "platform/mailbox.h"
#include "plugin/framework/item_range.h"
#include "plugin/framework/variable_items.h"

namespace {
constexpr WideName kOsIndications("OsIndications");
}

// Any offered value asks for the setup screen; nothing in the plug-in clears the request
// again. The request bit is merged into the byte read, so a read that did not reach the
// firmware stops the set before anything is written.
void C_ENTER_SETUP_ITEM::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_ENTER_SETUP_ITEM", descriptor, status->value);
        return;
    }
    const VariableTransfer read =
        GetFirmwareVariable(kOsIndications.text, &variables::kGlobalVariableGuid, 0, 1);
    if (!read.transferred ||
        !SetFirmwareVariable(kOsIndications.text, &variables::kGlobalVariableGuid, 0, 1,
                             (read.value & 0xFF) | kOsIndicationBootToFirmwareUi)) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    status->status = ITEM_STATUS_OK;
}
