// The Super I/O hardware monitor: the banked index/data pair at 0x295/0x296 with the fan
// controllers and software temperatures, and the direct read window at 0xA00 whose sensor
// registers come from a thermal and fan model of the board on virtual time.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "sim/vboard/fan_controllers.h"
#include "sim/vboard/port_bus.h"

namespace vboard {

constexpr uint16_t kHwmIndexPort = 0x295;
constexpr uint16_t kHwmPortCount = 2;
constexpr uint8_t kHwmBankSelect = 0x4E;  // the same register in every bank
constexpr uint8_t kHwmBankMask = 0x0F;
constexpr uint16_t kHwmWindowPort = 0xA00;
constexpr uint16_t kHwmWindowSize = 0x80;

// Fan-controller registers, in each controller's bank.
constexpr uint8_t kFanSourceSelect1 = 0x00;
constexpr uint8_t kFanSourceSelect2 = 0x1D;
constexpr uint8_t kFanSourceSelect3 = 0x1E;
constexpr uint8_t kFanMultiSource = 0x1F;  // bit 0
constexpr uint8_t kFanSelectorMask = 0x1F;
constexpr uint8_t kSoftwareTempBank = 0x0C;

// Temperature source selectors the controllers understand.
constexpr uint8_t kSelectorMotherboard = 0x01;
constexpr uint8_t kSelectorSoftware = 0x0B;  // the controller's own software register
constexpr uint8_t kSelectorPackage = 0x10;
constexpr uint8_t kSelectorCpu = 0x1C;
constexpr uint8_t kSelectorNone = 0x1F;

// Window registers of the sensors.
constexpr uint8_t kWindowCpuTemp = 0x71;
constexpr uint8_t kWindowPackageTemp = 0x52;
constexpr uint8_t kWindowBoardTemp = 0x10;
constexpr uint8_t kWindowVcore = 0x00;
constexpr uint8_t kWindow5V = 0x01;
constexpr uint8_t kWindow3V3 = 0x03;
constexpr uint8_t kWindow12V = 0x04;
constexpr uint8_t kWindowDram = 0x0A;

// One fan header: its controller's bank, the software temperature register of that bank in
// bank 0x0C, and its tachometer's window registers (high byte; the low byte follows).
struct FanChannel {
    const char* name;
    uint8_t bank;
    uint8_t softwareTempReg;
    uint8_t tachHigh;
};
constexpr FanChannel kFanChannels[] = {
    {"cpu", 0x02, 0x31, 0x3C},
    {"cpuOpt", 0x02, 0x31, 0x3E},  // the second CPU header follows the CPU controller
    {"chassis1", 0x01, 0x2F, 0x3A},
    {"chassis2", 0x08, 0x35, 0x40},
};
constexpr size_t kFanChannelCount = sizeof(kFanChannels) / sizeof(kFanChannels[0]);

struct FanSettings {
    bool present = true;
    uint32_t maxRpm = 2000;
};

struct ThermalSettings {
    uint32_t ambientC = 27;
    uint32_t loadBasePercent = 35;
    uint32_t loadSwingPercent = 25;  // the load moves by +- this on a sine
    uint32_t loadPeriodMs = 20000;
    std::array<FanSettings, kFanChannelCount> fans{};
};

using HwmBanks = std::map<uint8_t, std::map<uint8_t, uint8_t>>;  // bank -> reg -> value
using HwmWindowPins = std::map<uint8_t, uint8_t>;                // window reg -> raw reading

class HwMonitor {
public:
    // `pins`: window registers that read a fixed raw value instead of the model's reading.
    HwMonitor(const uint64_t& now, const ThermalSettings& thermal, const HwmBanks& banks,
              const HwmWindowPins& pins = {});

    // The banked pair and the window, as two port devices.
    PortDevice& Banked() { return banked_; }
    PortDevice& Window() { return window_; }

    uint8_t BankRegister(uint8_t bank, uint8_t reg) const;
    void SetBankRegister(uint8_t bank, uint8_t reg, uint8_t value);
    // What the window answers now: an injected raw value, else a pinned one, else the model's.
    uint8_t WindowRegister(uint8_t reg) const;
    void InjectWindow(uint8_t reg, std::optional<uint8_t> raw);
    const HwmWindowPins& WindowPins() const { return pins_; }
    const ThermalSettings& Thermal() const { return thermal_; }
    HwmBanks State() const;  // bank registers that differ from reset

    // Model quantities at the current time.
    double LoadNow() const;
    double CpuTempC() const;
    double PackageTempC() const;
    double BoardTempC() const;
    uint32_t FanRpm(size_t channel) const;
    // The temperature a controller follows, and the duty (0..1) it asks of a channel's fan.
    double ControllerTempC(uint8_t bank) const;
    double ControllerDuty(size_t channel) const;
    // The fan controllers behind the update gate (fan_controllers.h).
    FanControllers& Controllers() { return controllers_; }
    const FanControllers& Controllers() const { return controllers_; }
    // What a channel's header passes on of its controller's duty (fan_headers.h).
    void SetHeaderDuty(std::function<double(const char* channel, double duty)> duty) {
        headerDuty_ = std::move(duty);
    }

private:
    class BankedPort : public PortDevice {
    public:
        explicit BankedPort(HwMonitor& m) : m_(m) {}
        uint32_t Read(uint16_t offset, uint32_t width) override;
        void Write(uint16_t offset, uint32_t value, uint32_t width) override;

    private:
        HwMonitor& m_;
    };
    class WindowPort : public PortDevice {
    public:
        explicit WindowPort(HwMonitor& m) : m_(m) {}
        uint32_t Read(uint16_t offset, uint32_t width) override;
        void Write(uint16_t, uint32_t, uint32_t) override {}  // read-only window

    private:
        HwMonitor& m_;
    };

    uint8_t& Cell(uint8_t bank, uint8_t reg);
    double LoadAt(double lagRad) const;
    double SourceTempC(const ControllerConfig& cfg, uint8_t selector) const;

    const uint64_t& now_;
    ThermalSettings thermal_;
    uint8_t bankSelect_ = 0;  // bits 3:0 the bank, bits 7:4 kept as written
    uint8_t index_ = 0;
    std::array<std::array<uint8_t, 256>, 16> banks_{};
    HwmWindowPins pins_;
    std::map<uint8_t, uint8_t> injected_;
    FanControllers controllers_{
        [this](uint8_t bank, uint8_t reg) { return banks_[bank & kHwmBankMask][reg]; }};
    std::function<double(const char*, double)> headerDuty_;
    BankedPort banked_{*this};
    WindowPort window_{*this};
};

}  // namespace vboard
