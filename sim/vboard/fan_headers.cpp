// Chassis header drive circuits. Quirks modelled:
// - Low-speed control on (device 0x0D register 0xE1, the header's bit) keeps the fan in the
//   lower half of its range whatever the mode pins say.
// - Register 0x2C bit 3 gives the AUX1 header to the auxiliary control: its fan runs flat out,
//   neither its controller nor its low-speed bit nor its pins reach it.
// - The mode pins act by level: a mismatched pair (PWM selected with the drive pin low, DC
//   selected with it released) stops the fan or runs it at full voltage. Under PWM the drive
//   pin must be an input: driving it high holds the PWM line high, the fan runs flat out.
// - The drive pin switches the regulator's output stage; switching it to the mode the select
//   pin does not show trips the header's current limit, which latches until the drive pin
//   next changes to the mode the select pin shows. Select pin changes never trip it.
#include "sim/vboard/fan_headers.h"

#include <cstdio>
#include <cstring>

namespace vboard {

namespace {

constexpr double kLowSpeedShare = 0.5;  // of the controller's duty

}  // namespace

const char* HeaderDriveName(HeaderDrive drive) {
    switch (drive) {
        case HeaderDrive::Pwm:
            return "pwm";
        case HeaderDrive::Dc:
            return "dc";
        case HeaderDrive::LowSpeed:
            return "low-speed";
        case HeaderDrive::Auxiliary:
            return "auxiliary";
        case HeaderDrive::HeldLow:
            return "held-low";
        case HeaderDrive::HeldHigh:
            return "held-high";
        case HeaderDrive::FullVoltage:
            return "full-voltage";
        case HeaderDrive::Tripped:
            return "tripped";
    }
    return "?";
}

const HeaderWiring* FanHeaders::Find(const char* channel) const {
    for (const HeaderWiring& h : kChassisHeaders) {
        if (std::strcmp(h.channel, channel) == 0) {
            return &h;
        }
    }
    return nullptr;
}

void FanHeaders::PinChanged(uint8_t pin, bool level, uint64_t nowUs) {
    for (size_t i = 0; i < kChassisHeaderCount; ++i) {
        const HeaderWiring& h = kChassisHeaders[i];
        if (pin != h.drivePin) {
            continue;
        }
        const bool pwmSelected = sio_.PinLevel(h.selectPin);
        if (level == pwmSelected) {
            tripped_[i] = false;
            continue;
        }
        tripped_[i] = true;
        char text[160];
        std::snprintf(text, sizeof text,
                      "at %llu us %s: drive pin %u %s while select pin %u selects %s; the "
                      "header's current limit tripped",
                      static_cast<unsigned long long>(nowUs), h.name, unsigned(h.drivePin),
                      level ? "released" : "pulled low", unsigned(h.selectPin),
                      pwmSelected ? "PWM" : "DC");
        trips_.push_back(text);
    }
}

HeaderDrive FanHeaders::Drive(const char* channel) const {
    const HeaderWiring* h = Find(channel);
    if (h == nullptr) {
        return HeaderDrive::Pwm;
    }
    if (tripped_[size_t(h - kChassisHeaders)]) {
        return HeaderDrive::Tripped;
    }
    if (h->auxiliary && (sio_.Register(0, kAuxControlReg).value_or(0) & kAuxControlAux1) != 0) {
        return HeaderDrive::Auxiliary;
    }
    if ((sio_.Register(kLowSpeedDevice, kLowSpeedEnableReg).value_or(0) & h->lowSpeedEnable) != 0) {
        return HeaderDrive::LowSpeed;
    }
    const bool pwmSelected = sio_.PinLevel(h->selectPin);
    const bool driveReleased = sio_.PinLevel(h->drivePin);
    if (pwmSelected) {
        if (!driveReleased) {
            return HeaderDrive::HeldLow;
        }
        return sio_.PinDrives(h->drivePin) ? HeaderDrive::HeldHigh : HeaderDrive::Pwm;
    }
    return driveReleased ? HeaderDrive::FullVoltage : HeaderDrive::Dc;
}

double FanHeaders::Duty(const char* channel, double controllerDuty) const {
    switch (Drive(channel)) {
        case HeaderDrive::Pwm:
        case HeaderDrive::Dc:
            return controllerDuty;
        case HeaderDrive::LowSpeed:
            return controllerDuty * kLowSpeedShare;
        case HeaderDrive::Auxiliary:
        case HeaderDrive::FullVoltage:
        case HeaderDrive::HeldHigh:
            return 1.0;
        case HeaderDrive::HeldLow:
        case HeaderDrive::Tripped:
            return 0.0;
    }
    return controllerDuty;
}

}  // namespace vboard
