// Fan controllers and their update gate. Quirks modelled:
// - Held, a controller keeps acting on the selectors, multi-source bit and software
//   temperature it had; writes land in the registers only.
// - Opening the gate makes every controller take all its registers together.
// - Running, a controller takes each register the moment it is written: a change spread over
//   several registers passes through mixed configurations (old bytes beside new ones). Each
//   write that changes what a fan follows is logged as a half-written update.
// - The side door sets the board up: controllers take what it sets without a log.
#include "sim/vboard/fan_controllers.h"

#include <cstdio>
#include <utility>

#include "sim/vboard/hw_monitor.h"

namespace vboard {

namespace {

constexpr uint8_t kMultiSourceBit = 0x01;
constexpr uint8_t kSelectorRegs[] = {kFanSourceSelect1, kFanSourceSelect2, kFanSourceSelect3};

bool IsControllerReg(uint8_t reg) {
    return reg == kFanMultiSource || reg == kFanSourceSelect1 || reg == kFanSourceSelect2 ||
           reg == kFanSourceSelect3;
}

uint8_t SoftwareTempRegOf(uint8_t bank) {
    for (const FanChannel& f : kFanChannels) {
        if (f.bank == bank) {
            return f.softwareTempReg;
        }
    }
    return 0;
}

// Only what moves the fan: the second and third selectors count with multi-source on, the
// software temperature only while a selector in use names it.
bool SameForTheFan(const ControllerConfig& a, const ControllerConfig& b) {
    if (a.multiSource != b.multiSource || a.selectors[0] != b.selectors[0]) {
        return false;
    }
    if (a.multiSource && (a.selectors[1] != b.selectors[1] || a.selectors[2] != b.selectors[2])) {
        return false;
    }
    return !UsesSoftwareTemperature(a) || a.softwareTempC == b.softwareTempC;
}

std::string Describe(const ControllerConfig& c) {
    char text[96];
    std::snprintf(text, sizeof text, "selectors 0x%02X/0x%02X/0x%02X, multi-source %s, software %d",
                  c.selectors[0], c.selectors[1], c.selectors[2], c.multiSource ? "on" : "off",
                  int(c.softwareTempC));
    return text;
}

}  // namespace

bool UsesSoftwareTemperature(const ControllerConfig& cfg) {
    if (cfg.selectors[0] == kSelectorSoftware) {
        return true;
    }
    return cfg.multiSource &&
           (cfg.selectors[1] == kSelectorSoftware || cfg.selectors[2] == kSelectorSoftware);
}

FanControllers::FanControllers(RegisterReader registers) : registers_(std::move(registers)) {
    Reload();
}

ControllerConfig FanControllers::FromRegisters(uint8_t bank) const {
    ControllerConfig c;
    for (size_t i = 0; i < c.selectors.size(); ++i) {
        c.selectors[i] = uint8_t(registers_(bank, kSelectorRegs[i]) & kFanSelectorMask);
    }
    c.multiSource = (registers_(bank, kFanMultiSource) & kMultiSourceBit) != 0;
    c.softwareTempC = int8_t(registers_(kSoftwareTempBank, SoftwareTempRegOf(bank)));
    return c;
}

void FanControllers::Reload() {
    for (const FanChannel& f : kFanChannels) {
        followed_[f.bank] = FromRegisters(f.bank);
    }
}

void FanControllers::SetRunning(bool running) {
    if (running && !running_) {
        Reload();
    }
    running_ = running;
}

void FanControllers::PortWrite(uint8_t bank, uint8_t reg, uint64_t nowUs) {
    if (!running_) {
        return;
    }
    for (auto& [controllerBank, cfg] : followed_) {
        const bool touches =
            (bank == controllerBank && IsControllerReg(reg)) ||
            (bank == kSoftwareTempBank && reg == SoftwareTempRegOf(controllerBank));
        if (!touches) {
            continue;
        }
        const ControllerConfig now = FromRegisters(controllerBank);
        if (!SameForTheFan(cfg, now)) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "at %llu us bank 0x%02X register 0x%02X written while the fan "
                          "controllers run: the controller in bank 0x%02X follows ",
                          static_cast<unsigned long long>(nowUs), bank, reg, controllerBank);
            halfWritten_.push_back(text + Describe(now));
        }
        cfg = now;
    }
}

const ControllerConfig* FanControllers::Followed(uint8_t bank) const {
    auto it = followed_.find(bank);
    return it != followed_.end() ? &it->second : nullptr;
}

std::vector<std::string> FanControllers::TakeHalfWritten() {
    return std::exchange(halfWritten_, {});
}

}  // namespace vboard
