// The cooling and monitoring devices on the board: the Super I/O chip, its hardware monitor
// with the thermal and fan model, and the chassis headers' PWM/DC switches that wire each
// header's mode select pin to a chipset pad; their construction, saving and side door.
#include "sim/vboard/board_impl.h"

#include <cmath>

namespace vboard {

namespace {

// A header's switch drives the mode sense pad with the level of its mode select pin.
struct SensePadWiring {
    uint8_t modeSelectPin;
    uint32_t sensePad;
};
constexpr SensePadWiring kSensePadWiring[] = {
    {50, PadId(11, 13)},  // chassis fan 1
    {26, PadId(7, 17)},   // chassis fan 2
};

}  // namespace

void BoardImpl::AttachCoolingDevices(const Profile& profile) {
    superIo_ = std::make_unique<SuperIo>(profile.cooling.superIo);
    ports_.Attach(kSioIndexPort, kSioPortCount, lockDevices_->WatchSuperIo(*superIo_),
                  kSioIndexPort);
    watchdog_ = std::make_unique<Watchdog>(*superIo_);
    hwm_ = std::make_unique<HwMonitor>(nowUs_, profile.cooling.thermal, profile.cooling.hwm,
                                       profile.cooling.window);
    // A dead monitor chip decodes none of its ports: the floating bus answers all ones and
    // writes go nowhere. The model stays, so the side door still sees its registers.
    hwmDead_ = profile.cooling.hwMonitorDead;
    if (!hwmDead_) {
        ports_.Attach(kHwmIndexPort, kHwmPortCount, lockDevices_->WatchHwmBanked(*hwm_),
                      kHwmIndexPort);
        ports_.Attach(kHwmWindowPort, kHwmWindowSize, lockDevices_->WatchHwmWindow(*hwm_),
                      kHwmWindowPort);
    }

    for (const SensePadWiring& w : kSensePadWiring) {
        pads_->SetInput(w.sensePad, superIo_->PinLevel(w.modeSelectPin));
    }
    fanHeaders_ = std::make_unique<FanHeaders>(*superIo_);
    superIo_->OnPinChange([this](uint8_t pin, bool level) {
        for (const SensePadWiring& w : kSensePadWiring) {
            if (w.modeSelectPin == pin) {
                pads_->SetInput(w.sensePad, level);
            }
        }
        fanHeaders_->PinChanged(pin, level, nowUs_);
    });
    hwm_->SetHeaderDuty(
        [this](const char* channel, double duty) { return fanHeaders_->Duty(channel, duty); });

    // The update gate in global register 0x28 holds or runs the fan controllers.
    const auto gateRuns = [this] {
        return (superIo_->Register(0, kFanGateReg).value_or(0) & kFanGateRun) != 0;
    };
    hwm_->Controllers().SetRunning(gateRuns());
    superIo_->OnRegisterChange([this, gateRuns](uint8_t device, uint8_t reg) {
        if (device == 0 && reg == kFanGateReg) {
            hwm_->Controllers().SetRunning(gateRuns());
        }
    });
}

void BoardImpl::SaveCoolingState(Profile& p) const {
    p.cooling.superIo = superIo_->State();
    p.cooling.hwm = hwm_->State();
    p.cooling.window = hwm_->WindowPins();
    p.cooling.thermal = hwm_->Thermal();
    p.cooling.hwMonitorDead = hwmDead_;
}

std::optional<uint8_t> BoardImpl::SioRegister(uint8_t device, uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return superIo_->Register(device, reg);
}

void BoardImpl::SetSioRegister(uint8_t device, uint8_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    superIo_->SetRegister(device, reg, value);
}

bool BoardImpl::SioConfigMode() const {
    std::lock_guard lock(mutex_);
    return superIo_->ConfigMode();
}

bool BoardImpl::SioPinLevel(uint8_t pin) const {
    std::lock_guard lock(mutex_);
    return superIo_->PinLevel(pin);
}

bool BoardImpl::SioPinDrives(uint8_t pin) const {
    std::lock_guard lock(mutex_);
    return superIo_->PinDrives(pin);
}

void BoardImpl::SetSioPinInput(uint8_t pin, bool level) {
    std::lock_guard lock(mutex_);
    superIo_->SetPinInput(pin, level);
}

uint8_t BoardImpl::HwmRegister(uint8_t bank, uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return hwm_->BankRegister(bank, reg);
}

void BoardImpl::SetHwmRegister(uint8_t bank, uint8_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    hwm_->SetBankRegister(bank, reg, value);
    hwm_->Controllers().Reload();
}

uint8_t BoardImpl::HwmWindow(uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return hwm_->WindowRegister(reg);
}

void BoardImpl::InjectHwmWindow(uint8_t reg, std::optional<uint8_t> raw) {
    std::lock_guard lock(mutex_);
    hwm_->InjectWindow(reg, raw);
}

}  // namespace vboard

namespace vboard {

std::optional<FanState> BoardImpl::Fan(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (size_t c = 0; c < kFanChannelCount; ++c) {
        const FanChannel& channel = kFanChannels[c];
        if (name != channel.name) {
            continue;
        }
        const ControllerConfig& cfg = *hwm_->Controllers().Followed(channel.bank);
        const double duty = fanHeaders_->Duty(channel.name, hwm_->ControllerDuty(c));
        FanState state{};
        state.drive = HeaderDriveName(fanHeaders_->Drive(channel.name));
        state.dutyPercent = uint32_t(std::lround(duty * 100));
        state.rpm = hwm_->FanRpm(c);
        for (size_t i = 0; i < cfg.selectors.size(); ++i) {
            state.selectors[i] = cfg.selectors[i];
        }
        state.multiSource = cfg.multiSource;
        state.sourceC = int32_t(std::lround(hwm_->ControllerTempC(channel.bank)));
        return state;
    }
    return std::nullopt;
}

bool BoardImpl::FanControllersHeld() const {
    std::lock_guard lock(mutex_);
    return !hwm_->Controllers().Running();
}

std::vector<std::string> BoardImpl::HalfWrittenFanUpdates() const {
    std::lock_guard lock(mutex_);
    return hwm_->Controllers().HalfWritten();
}

std::vector<std::string> BoardImpl::TakeHalfWrittenFanUpdates() {
    std::lock_guard lock(mutex_);
    return hwm_->Controllers().TakeHalfWritten();
}

std::vector<std::string> BoardImpl::FanHeaderTrips() const {
    std::lock_guard lock(mutex_);
    return fanHeaders_->Trips();
}

}  // namespace vboard
