// The cooling and monitoring devices on the board: the Super I/O chip, its hardware monitor
// with the thermal and fan model, and the chassis headers' PWM/DC switches that wire each
// header's mode select pin to a chipset pad; their construction, saving and side door.
#include "sim/vboard/board_impl.h"

namespace vboard {

namespace {

// A header's switch drives the mode sense pad with the level of its mode select pin.
struct HeaderWiring {
    uint8_t modeSelectPin;
    uint32_t sensePad;
};
constexpr HeaderWiring kHeaderWiring[] = {
    {50, PadId(11, 13)},  // chassis fan 1
    {26, PadId(7, 17)},   // chassis fan 2
};

}  // namespace

void BoardImpl::AttachCoolingDevices(const Profile& profile) {
    superIo_ = std::make_unique<SuperIo>(profile.cooling.superIo);
    ports_.Attach(kSioIndexPort, kSioPortCount, lockDevices_->WatchSuperIo(*superIo_),
                  kSioIndexPort);
    watchdog_ = std::make_unique<Watchdog>(*superIo_);
    hwm_ = std::make_unique<HwMonitor>(nowUs_, profile.cooling.thermal, profile.cooling.hwm);
    // A dead monitor chip decodes none of its ports: the floating bus answers all ones and
    // writes go nowhere. The model stays, so the side door still sees its registers.
    hwmDead_ = profile.cooling.hwMonitorDead;
    if (!hwmDead_) {
        ports_.Attach(kHwmIndexPort, kHwmPortCount, lockDevices_->WatchHwmBanked(*hwm_),
                      kHwmIndexPort);
        ports_.Attach(kHwmWindowPort, kHwmWindowSize, lockDevices_->WatchHwmWindow(*hwm_),
                      kHwmWindowPort);
    }

    for (const HeaderWiring& w : kHeaderWiring) {
        pads_->SetInput(w.sensePad, superIo_->PinLevel(w.modeSelectPin));
    }
    superIo_->OnPinChange([this](uint8_t pin, bool level) {
        for (const HeaderWiring& w : kHeaderWiring) {
            if (w.modeSelectPin == pin) {
                pads_->SetInput(w.sensePad, level);
            }
        }
    });
}

void BoardImpl::SaveCoolingState(Profile& p) const {
    p.cooling.superIo = superIo_->State();
    p.cooling.hwm = hwm_->State();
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
