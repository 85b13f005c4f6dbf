// The chassis fan headers' drive circuits between their controllers and their fans: the
// low-speed control, the auxiliary control of the AUX1 header, and the PWM/DC switch made of
// a mode select pin (high: the 12 V rail and a PWM signal; low: the DC regulator) and a drive
// pin (low: the regulator follows the controller; released, an input: the PWM line is free).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/vboard/super_io.h"

namespace vboard {

// Logical device 0x0D register 0xE1: low-speed control enable per header.
constexpr uint8_t kLowSpeedDevice = 0x0D;
constexpr uint8_t kLowSpeedEnableReg = 0xE1;
// Global register 0x2C bit 3: the AUX1 header is taken by the auxiliary control.
constexpr uint8_t kAuxControlReg = 0x2C;
constexpr uint8_t kAuxControlAux1 = 0x08;

struct HeaderWiring {
    const char* channel;  // the fan channel of hw_monitor.h
    const char* name;
    uint8_t selectPin;
    uint8_t drivePin;
    uint8_t lowSpeedEnable;  // its bit in register 0xE1
    bool auxiliary;          // register 0x2C bit 3 can take it
};
constexpr HeaderWiring kChassisHeaders[] = {
    {"chassis1", "chassis fan 1", 50, 52, 0x01, false},
    {"chassis2", "chassis fan 2", 26, 27, 0x08, true},
};
constexpr size_t kChassisHeaderCount = sizeof(kChassisHeaders) / sizeof(kChassisHeaders[0]);

enum class HeaderDrive {
    Pwm,          // select high, drive released: the fan follows its controller's PWM
    Dc,           // select low, drive low: the regulator follows the controller
    LowSpeed,     // low-speed control on: the controller's duty in the low-speed range
    Auxiliary,    // the auxiliary control has the header: full speed
    HeldLow,      // select high, drive low: the PWM line is held low, the fan stands
    HeldHigh,     // select high, drive driven high: the PWM line is held high, full speed
    FullVoltage,  // select low, drive released: the regulator gives all it has
    Tripped,      // the header's current limit tripped: no power until it is re-armed
};
const char* HeaderDriveName(HeaderDrive drive);

class FanHeaders {
public:
    explicit FanHeaders(const SuperIo& sio) : sio_(sio) {}

    // A Super I/O pin changed level. The drive pin must follow its select pin: a drive pin
    // that changes to the other mode than the select pin shows shorts the header's supply
    // through it, and the current limit trips; a change that matches re-arms it.
    void PinChanged(uint8_t pin, bool level, uint64_t nowUs);
    // How the header of a fan channel drives its fan now; Pwm for a channel without a switch.
    HeaderDrive Drive(const char* channel) const;
    // The duty that reaches the fan for a controller duty (0..1).
    double Duty(const char* channel, double controllerDuty) const;
    const std::vector<std::string>& Trips() const { return trips_; }

private:
    const HeaderWiring* Find(const char* channel) const;

    const SuperIo& sio_;
    std::array<bool, kChassisHeaderCount> tripped_{};
    std::vector<std::string> trips_;
};

}  // namespace vboard
