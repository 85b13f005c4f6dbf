#include "plugin/items/features/watchdog_item.h"

#include "platform/sio.h"
#include "plugin/framework/item_range.h"
#include "plugin/items/features/watchdog_regs.h"

// The count register is one byte: a larger value would arm the timer with its low byte only
// (300 would give 44), so it is refused; 0 disarms.
void C_WATCHDOG_ITEM::SetItem(ItemStatus* status) {
    if (status->value > watchdog::kMaxCount) {
        RefuseValue(status, "C_WATCHDOG_ITEM", descriptor, status->value);
        return;
    }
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
