#include "plugin/items/features/boot_items.h"

#include "platform/mailbox.h"
#include "plugin/framework/variable_items.h"

namespace {
constexpr WideName kOsIndications("OsIndications");
}

// Any set asks for the setup screen; nothing in the plug-in clears the request again.
void C_ENTER_SETUP_ITEM::SetItem(ItemStatus* status) {
    const uint32_t current =
        GetFirmwareVariable(kOsIndications.text, &variables::kGlobalVariableGuid, 0, 1).value &
        0xFF;
    SetFirmwareVariable(kOsIndications.text, &variables::kGlobalVariableGuid, 0, 1,
                        current | kOsIndicationBootToFirmwareUi);
    status->status = ITEM_STATUS_OK;
}
