// Hardware monitor. Quirks modelled:
// - Register 0x4E selects the bank in bits 3:0 and is reachable from every bank; its upper
//   nibble is kept as written.
// - The direct window decodes the sensor registers without bank selection and ignores writes.
// - Fan tachometers report rpm as a 16-bit big-endian pair; an absent fan reads 0.
// - A controller follows the hottest of its sources with multi-source on (register 0x1F bit
//   0), otherwise the first selector; an unknown or empty selector holds the fan at its floor.
//   It acts on the configuration the update gate let it take (fan_controllers.h), and its
//   fan gets what the header's drive circuit passes on (fan_headers.h).
// The model is a function of virtual time and the registers: the load swings on a sine,
// temperatures follow it with a lag folded into the phase, fans follow their controllers.
#include "sim/vboard/hw_monitor.h"

#include <algorithm>
#include <cmath>

namespace vboard {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCpuRiseC = 55.0;  // over ambient at full load
constexpr double kPackageOverCpuC = 3.0;
constexpr double kBoardOverAmbientC = 9.0;  // the regulators and chipset at idle
constexpr double kBoardRiseC = 12.0;
constexpr double kBoardLagRad = 0.8;  // the board warms after the processor
constexpr double kFanFloorDuty = 0.3;
constexpr double kFanStartC = 30.0;  // duty climbs from the floor here ...
constexpr double kFanFullC = 75.0;   // ... to full here
constexpr double kRippleMv = 6.0;

// Default controller set-up: each controller on its header's natural source.
const HwmBanks& DefaultBanks() {
    static const HwmBanks banks = {
        {0x02, {{kFanSourceSelect1, kSelectorCpu}}},
        {0x01, {{kFanSourceSelect1, kSelectorMotherboard}}},
        {0x08, {{kFanSourceSelect1, kSelectorMotherboard}}},
    };
    return banks;
}

uint8_t ResetValue(uint8_t bank, uint8_t reg) {
    auto b = DefaultBanks().find(bank);
    if (b == DefaultBanks().end()) {
        return 0;
    }
    auto r = b->second.find(reg);
    return r != b->second.end() ? r->second : 0;
}

uint8_t TempByte(double c) {
    return uint8_t(int8_t(std::lround(std::clamp(c, -60.0, 127.0))));
}

// Counts the voltage inputs report for a rail: per-count millivolts and the divider.
uint8_t VoltageCount(double mv, double divider, double mvPerCount) {
    return uint8_t(std::clamp(std::lround(mv / divider / mvPerCount), 0L, 255L));
}

}  // namespace

HwMonitor::HwMonitor(const uint64_t& now, const ThermalSettings& thermal, const HwmBanks& banks,
                     const HwmWindowPins& pins)
    : now_(now), thermal_(thermal), pins_(pins) {
    for (const HwmBanks* source : {&DefaultBanks(), &banks}) {
        for (const auto& [bank, regs] : *source) {
            for (const auto& [reg, value] : regs) {
                SetBankRegister(bank, reg, value);
            }
        }
    }
    controllers_.Reload();
}

uint8_t& HwMonitor::Cell(uint8_t bank, uint8_t reg) {
    return banks_[bank & kHwmBankMask][reg];
}

uint8_t HwMonitor::BankRegister(uint8_t bank, uint8_t reg) const {
    if (reg == kHwmBankSelect) {
        return bankSelect_;
    }
    return banks_[bank & kHwmBankMask][reg];
}

void HwMonitor::SetBankRegister(uint8_t bank, uint8_t reg, uint8_t value) {
    if (reg == kHwmBankSelect) {
        bankSelect_ = value;
        return;
    }
    Cell(bank, reg) = value;
}

HwmBanks HwMonitor::State() const {
    HwmBanks state;
    for (uint32_t bank = 0; bank < banks_.size(); ++bank) {
        for (uint32_t reg = 0; reg < 256; ++reg) {
            if (reg != kHwmBankSelect &&
                banks_[bank][reg] != ResetValue(uint8_t(bank), uint8_t(reg))) {
                state[uint8_t(bank)][uint8_t(reg)] = banks_[bank][reg];
            }
        }
    }
    return state;
}

double HwMonitor::LoadAt(double lagRad) const {
    const uint64_t periodUs = std::max<uint64_t>(1, uint64_t(thermal_.loadPeriodMs) * 1000);
    const double phase = 2 * kPi * double(now_ % periodUs) / double(periodUs) - lagRad;
    const double load =
        (thermal_.loadBasePercent + thermal_.loadSwingPercent * std::sin(phase)) / 100.0;
    return std::clamp(load, 0.0, 1.0);
}

double HwMonitor::LoadNow() const {
    return LoadAt(0);
}

double HwMonitor::CpuTempC() const {
    return thermal_.ambientC + kCpuRiseC * LoadNow();
}

double HwMonitor::PackageTempC() const {
    return CpuTempC() + kPackageOverCpuC;
}

double HwMonitor::BoardTempC() const {
    return thermal_.ambientC + kBoardOverAmbientC + kBoardRiseC * LoadAt(kBoardLagRad);
}

double HwMonitor::SourceTempC(const ControllerConfig& cfg, uint8_t selector) const {
    switch (selector & kFanSelectorMask) {
        case kSelectorCpu:
            return CpuTempC();
        case kSelectorPackage:
            return PackageTempC();
        case kSelectorMotherboard:
            return BoardTempC();
        case kSelectorSoftware:
            return double(cfg.softwareTempC);
        default:
            return -1000;  // no source: the fan stays at its floor
    }
}

double HwMonitor::ControllerTempC(uint8_t bank) const {
    const ControllerConfig* cfg = controllers_.Followed(bank);
    if (cfg == nullptr) {
        return -1000;
    }
    double t = SourceTempC(*cfg, cfg->selectors[0]);
    if (cfg->multiSource) {
        t = std::max(
            {t, SourceTempC(*cfg, cfg->selectors[1]), SourceTempC(*cfg, cfg->selectors[2])});
    }
    return t;
}

double HwMonitor::ControllerDuty(size_t channel) const {
    const double t = ControllerTempC(kFanChannels[channel].bank);
    const double rise = std::clamp((t - kFanStartC) / (kFanFullC - kFanStartC), 0.0, 1.0);
    return kFanFloorDuty + (1 - kFanFloorDuty) * rise;
}

uint32_t HwMonitor::FanRpm(size_t channel) const {
    const FanSettings& fan = thermal_.fans[channel];
    if (!fan.present) {
        return 0;
    }
    double duty = ControllerDuty(channel);
    if (headerDuty_) {
        duty = headerDuty_(kFanChannels[channel].name, duty);
    }
    return uint32_t(std::lround(fan.maxRpm * duty));
}

uint8_t HwMonitor::WindowRegister(uint8_t reg) const {
    if (auto it = injected_.find(reg); it != injected_.end()) {
        return it->second;
    }
    if (auto it = pins_.find(reg); it != pins_.end()) {
        return it->second;
    }
    const double ripple = kRippleMv * std::sin(double(now_) / 1.3e6);
    switch (reg) {
        case kWindowCpuTemp:
            return TempByte(CpuTempC());
        case kWindowPackageTemp:
            return TempByte(PackageTempC());
        case kWindowBoardTemp:
            return TempByte(BoardTempC());
        case kWindowVcore:  // 8 mV counts behind a 100/909 divider; the core droops with load
            return VoltageCount(1250 - 60 * LoadNow() + ripple, 1009.0 / 909.0, 8);
        case kWindow5V:
            return VoltageCount(5020 + ripple, 15000.0 / 3000.0, 8);
        case kWindow3V3:
            return VoltageCount(3330 + ripple, 1.0, 16);
        case kWindow12V:
            return VoltageCount(12100 + 4 * ripple, 12000.0 / 1000.0, 8);
        case kWindowDram:
            return VoltageCount(1350 + ripple, 1.0, 16);
        default:
            break;
    }
    for (size_t c = 0; c < kFanChannelCount; ++c) {
        const uint8_t high = kFanChannels[c].tachHigh;
        if (reg == high || reg == high + 1) {
            const uint32_t rpm = FanRpm(c);
            return reg == high ? uint8_t(rpm >> 8) : uint8_t(rpm);
        }
    }
    return 0;
}

void HwMonitor::InjectWindow(uint8_t reg, std::optional<uint8_t> raw) {
    if (raw) {
        injected_[reg] = *raw;
    } else {
        injected_.erase(reg);
    }
}

uint32_t HwMonitor::BankedPort::Read(uint16_t offset, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint16_t port = uint16_t(offset + i);
        const uint8_t byte =
            port == 0 ? m_.index_ : m_.BankRegister(m_.bankSelect_ & kHwmBankMask, m_.index_);
        value |= uint32_t(byte) << (8 * i);
    }
    return value;
}

void HwMonitor::BankedPort::Write(uint16_t offset, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint16_t port = uint16_t(offset + i);
        const uint8_t byte = uint8_t(value >> (8 * i));
        if (port == 0) {
            m_.index_ = byte;
        } else {
            m_.SetBankRegister(m_.bankSelect_ & kHwmBankMask, m_.index_, byte);
            m_.controllers_.PortWrite(m_.bankSelect_ & kHwmBankMask, m_.index_, m_.now_);
        }
    }
}

uint32_t HwMonitor::WindowPort::Read(uint16_t offset, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        value |= uint32_t(m_.WindowRegister(uint8_t(offset + i))) << (8 * i);
    }
    return value;
}

}  // namespace vboard
