/*
 * Runs a count-down timer held in Super I/O registers. A caller passes Poll the board time; Poll
 * rereads the registers, takes off elapsed whole seconds and writes the count back. An expiry
 * queues a text that stays until TakeResets empties the list.
 */
#include "sim/vboard/watchdog.h"

namespace vboard {

uint8_t Watchdog::Reg(uint8_t device, uint8_t reg) const {
    return sio_.Register(device, reg).value_or(0);
}

bool Watchdog::Counting() const {
    return (Reg(kWdtModeDevice, kWdtModeReg) & kWdtModeField) == kWdtModeSeconds &&
           (Reg(kWdtTimerDevice, kWdtEnableReg) & kWdtEnableBit) != 0 &&
           Reg(kWdtTimerDevice, kWdtCountReg) != 0;
}

void Watchdog::Poll(uint64_t nowUs) {
    const bool counting = Counting();
    uint8_t count = Reg(kWdtTimerDevice, kWdtCountReg);
    if (!counting) {
        counting_ = false;
        lastCount_ = count;
        return;
    }
    if (!counting_ || count != lastCount_) {
        // Armed just now, or software wrote a new count: the second starts again.
        counting_ = true;
        tickFromUs_ = nowUs;
    }
    // Steps by whole ticks to keep the remainder: 2.5 s on a count of 5 leaves 3 with 0.5 s
    // already counted.
    while (count != 0 && nowUs - tickFromUs_ >= kWdtTickUs) {
        tickFromUs_ += kWdtTickUs;
        --count;
    }
    sio_.SetRegister(kWdtTimerDevice, kWdtCountReg, count);
    lastCount_ = count;
    if (count == 0) {
        counting_ = false;
        resets_.push_back("watchdog expired at " + std::to_string(tickFromUs_) +
                          " us: board reset");
    }
}

std::vector<std::string> Watchdog::TakeResets() {
    std::vector<std::string> taken;
    taken.swap(resets_);
    return taken;
}

}  // namespace vboard
