// The Super I/O watchdog timer: armed, its count register counts down once a second on the
// board clock, and when it reaches 0 the timer pulls the board's reset line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/vboard/super_io.h"

namespace vboard {

// Where the chip keeps the watchdog's controls.
constexpr uint8_t kWdtModeDevice = 0x0D;
constexpr uint8_t kWdtModeReg = 0xF0;
constexpr uint8_t kWdtModeField = 0x18;    // bits 4:3
constexpr uint8_t kWdtModeSeconds = 0x08;  // field value 01: count in seconds, reset on expiry
constexpr uint8_t kWdtTimerDevice = 0x08;
constexpr uint8_t kWdtEnableReg = 0x30;  // the device's activation register
constexpr uint8_t kWdtEnableBit = 0x10;  // bit 4 enables the timer function
constexpr uint8_t kWdtCountReg = 0xF9;   // remaining seconds; 0 stops the timer
constexpr uint64_t kWdtTickUs = 1000000;

class Watchdog {
public:
    explicit Watchdog(SuperIo& sio) : sio_(sio) {}
    // Brings the timer up to the clock: counts down whole seconds and fires at 0.
    void Poll(uint64_t nowUs);
    bool Counting() const;
    const std::vector<std::string>& Resets() const { return resets_; }
    std::vector<std::string> TakeResets();

private:
    uint8_t Reg(uint8_t device, uint8_t reg) const;

    SuperIo& sio_;
    bool counting_ = false;
    uint8_t lastCount_ = 0;    // count as the timer last left it; another value is a reload
    uint64_t tickFromUs_ = 0;  // start of the second now being counted
    std::vector<std::string> resets_;
};

}  // namespace vboard
