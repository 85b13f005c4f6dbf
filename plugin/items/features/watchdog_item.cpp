#include "plugin/items/features/watchdog_item.h"

#include "platform/sio.h"
#include "plugin/items/features/watchdog_regs.h"

void C_WATCHDOG_ITEM::SetItem(ItemStatus* status) {
    const uint8_t count = uint8_t(status->value);
    const bool arm = count != 0;

    uint8_t mode = ReadSioReg(watchdog::kModeDevice, watchdog::kModeReg);
    mode &= uint8_t(~watchdog::kModeFieldMask);
    if (arm) {
        mode |= watchdog::kModeArmed;
    }
    WriteSioReg(watchdog::kModeDevice, watchdog::kModeReg, mode);

    uint8_t activation = ReadSioReg(watchdog::kTimerDevice, watchdog::kTimerActivation);
    activation = arm ? uint8_t(activation | watchdog::kTimerEnable)
                     : uint8_t(activation & ~watchdog::kTimerEnable);
    WriteSioReg(watchdog::kTimerDevice, watchdog::kTimerActivation, activation);

    WriteSioReg(watchdog::kTimerDevice, watchdog::kCountReg, count);
    status->status = ITEM_STATUS_OK;
}
