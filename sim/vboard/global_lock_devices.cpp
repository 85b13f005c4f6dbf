// Shared devices under the ACPI global lock: the firmware's work on them and the watch on the
// OS's accesses.
#include "sim/vboard/global_lock_devices.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

namespace {

// Puts thin port devices between the OS and the real chips, and performs the firmware's own
// accesses to the same chips. OS accesses that belong to a locked sequence are passed to the
// monitor together with who owns the lock at that moment, then forwarded. While the lock agent
// reports the firmware as holding, the hardware-monitor fronts also disturb shared index, bank and
// latch state. The agent drives the firmware's side through the two callbacks from Work, one at
// acquisition and one before release.
constexpr uint16_t kIndexOffset = 0;
constexpr uint16_t kDataOffset = 1;

// Super I/O registers that only locked sequences touch. Registers below 0x30 are global, so
// they are listed without a device.
struct LockedSioRegister {
    // True for registers that are the same whichever device is selected; the device field is then
    // ignored.
    bool global;
    uint8_t device;
    uint8_t reg;
    LockedResource resource;
};
constexpr uint8_t kFanControlDevice = 0x0D;
constexpr uint8_t kLowSpeedEnableReg = 0xE1;
constexpr uint8_t kAux1ModeReg = 0x2C;
constexpr uint8_t kFanUpdateGateReg = 0x28;
// The chassis headers' mode select and drive pins are in GPIO groups 2 and 5.
constexpr SioGpioGroup kHeaderPinGroupA = kSioGpioGroups[2];
constexpr SioGpioGroup kHeaderPinGroupB = kSioGpioGroups[5];
constexpr LockedSioRegister kLockedSioRegisters[] = {
    {false, kFanControlDevice, kLowSpeedEnableReg, LockedResource::FanControl},
    {true, 0, kAux1ModeReg, LockedResource::FanControl},
    {true, 0, kFanUpdateGateReg, LockedResource::FanSource},
    {false, kHeaderPinGroupA.device, kHeaderPinGroupA.directionReg, LockedResource::FanControl},
    {false, kHeaderPinGroupA.device, kHeaderPinGroupA.dataReg, LockedResource::FanControl},
    {false, kHeaderPinGroupB.device, kHeaderPinGroupB.directionReg, LockedResource::FanControl},
    {false, kHeaderPinGroupB.device, kHeaderPinGroupB.dataReg, LockedResource::FanControl},
};

// Pads to at least two digits: 5 gives 0x05 and 0x1A2 gives 0x1A2.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The tachometer channel whose high or low byte a window register is; -1 for none.
int TachChannel(uint8_t reg, bool& low) {
    // The register after tachHigh holds the low byte. The low flag is written only on a match, so
    // callers must test the result first.
    for (size_t c = 0; c < kFanChannelCount; ++c) {
        if (reg == kFanChannels[c].tachHigh || reg == kFanChannels[c].tachHigh + 1) {
            low = reg != kFanChannels[c].tachHigh;
            return int(c);
        }
    }
    return -1;
}

}  // namespace

// Splits a wide access into single bytes, lowest offset first, so the hook sees each port
// separately. Bytes 0x34 and 0x12 combine to 0x1234.
uint32_t GlobalLockDevices::Front::Read(uint16_t offset, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        value |= (read_(uint16_t(offset + i)) & 0xFFu) << (8 * i);
    }
    return value;
}

// Ascending order matters for index/data pairs: a 2-byte write of 0x1234 at offset 0 sends index
// 0x34 first, then data 0x12.
void GlobalLockDevices::Front::Write(uint16_t offset, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
        write_(uint16_t(offset + i), uint8_t(value >> (8 * i)));
    }
}

GlobalLockDevices::GlobalLockDevices(FirmwareLockAgent& agent, GlobalLockMonitor& monitor,
                                     std::function<bool()> osOwnsLock)
    : agent_(agent), monitor_(monitor), osOwnsLock_(std::move(osOwnsLock)) {}

void GlobalLockDevices::Check(LockedResource resource, const std::string& what) {
    monitor_.Access(resource, osOwnsLock_(), what);
}

// The hooks capture this object and the returned reference points into it, so it must stay in
// place while the front is on the bus.
PortDevice& GlobalLockDevices::WatchSuperIo(SuperIo& sio) {
    sio_ = &sio;
    sioFront_.emplace(
        [this](uint16_t offset) {
            // Only the data port is checked; writing the index merely chooses a register.
            if (offset == kDataOffset) {
                SioAccess(false);
            }
            return sio_->Read(offset, 1);
        },
        [this](uint16_t offset, uint8_t byte) {
            if (offset == kDataOffset) {
                SioAccess(true);
            }
            sio_->Write(offset, byte, 1);
        });
    return *sioFront_;
}

void GlobalLockDevices::SioAccess(bool write) {
    if (!sio_->ConfigMode()) {
        return;
    }
    const uint8_t reg = sio_->Index();
    const uint8_t device = sio_->SelectedDevice();
    for (const LockedSioRegister& r : kLockedSioRegisters) {
        const bool global = reg < kSioFirstDeviceReg;
        // Register 0x2C matches under any selected device, while 0xE1 matches only when device
        // 0x0D is selected.
        if (r.reg == reg && r.global == global && (global || r.device == device)) {
            Check(r.resource, std::string(write ? "write of" : "read of") + " Super I/O device " +
                                  Hex(device) + " register " + Hex(reg));
            return;
        }
    }
}

// Keeps the OS's last index in osHwmIndex_, because the firmware's steps move the chip's own index
// and a log text must name the register the OS meant.
PortDevice& GlobalLockDevices::WatchHwmBanked(HwMonitor& hwm) {
    hwm_ = &hwm;
    auto describe = [this](const char* what) {
        return std::string(what) + " hardware-monitor bank " +
               Hex(hwm_->BankRegister(0, kHwmBankSelect) & kHwmBankMask) + " register " +
               Hex(osHwmIndex_);
    };
    bankedFront_.emplace(
        [this, describe](uint16_t offset) {
            if (offset == kDataOffset) {
                // Has to come before the firmware's step, which changes the bank that the text
                // reports.
                Check(LockedResource::FanSource, describe("read of"));
            }
            if (FirmwareAtWork()) {
                // The step leaves the index at the fan source register of the firmware's bank, so
                // an OS data access that follows its own index write lands there instead.
                HwmStep();  // the firmware's access lands between the OS's
            }
            return hwm_->Banked().Read(offset, 1);
        },
        [this, describe](uint16_t offset, uint8_t byte) {
            if (offset == kDataOffset) {
                Check(LockedResource::FanSource, describe("write of"));
            }
            if (FirmwareAtWork()) {
                HwmStep();
            }
            if (offset == kIndexOffset) {
                osHwmIndex_ = byte;
            }
            hwm_->Banked().Write(offset, byte, 1);
        });
    return *bankedFront_;
}

PortDevice& GlobalLockDevices::WatchHwmWindow(HwMonitor& hwm) {
    hwm_ = &hwm;
    windowFront_.emplace(
        [this](uint16_t offset) -> uint32_t {
            const uint8_t reg = uint8_t(offset);
            bool low = false;
            if (TachChannel(reg, low) >= 0) {
                Check(LockedResource::FanSpeed, "read of tachometer register " + Hex(reg));
                // Only the low byte is disturbed. If channel 0 holds 0x05 and 0x20 and the last
                // channel's low byte is 0x71, the OS assembles 0x0571 instead of 0x0520.
                if (low && FirmwareAtWork()) {
                    // The firmware reads every tachometer pair in turn; the chip has one latch
                    // for the low bytes, which now holds the last pair the firmware read.
                    const FanChannel& last = kFanChannels[kFanChannelCount - 1];
                    return hwm_->WindowRegister(uint8_t(last.tachHigh + 1));
                }
            }
            return hwm_->Window().Read(offset, 1);
        },
        [this](uint16_t offset, uint8_t byte) { hwm_->Window().Write(offset, byte, 1); });
    return *windowFront_;
}

// Adds no front: transfers are seen through SmbusStart, which the host has to call.
void GlobalLockDevices::WatchSmbus(vboard::SmbusHost& host, RegisterTableDevice* regulator) {
    smbus_ = &host;
    regulator_ = regulator;
}

void GlobalLockDevices::SmbusStart(uint8_t address, uint8_t command) {
    if (address != kVrControllerAddress) {
        return;
    }
    if (std::find(std::begin(kLockedVrRegisters), std::end(kLockedVrRegisters), command) !=
        std::end(kLockedVrRegisters)) {
        Check(LockedResource::RegulatorSettings,
              "SMBus transfer of regulator register " + Hex(command));
    }
}

// Goes straight to the chip, past the front, so the firmware's accesses are neither checked nor
// able to trigger another step. The value read is dropped; what counts is the bank and index left
// behind.
void GlobalLockDevices::HwmStep() {
    if (hwm_ == nullptr) {
        return;
    }
    PortDevice& banked = hwm_->Banked();
    banked.Write(kIndexOffset, kHwmBankSelect, 1);
    banked.Write(kDataOffset, kFanChannels[firmwareFan_].bank, 1);
    banked.Write(kIndexOffset, kFanSourceSelect1, 1);
    banked.Read(kDataOffset, 1);
}

// Tests the flag and claims it in one go; on false nothing has been claimed and the caller decides
// whether to skip or retry.
bool GlobalLockDevices::TakeSmbus() {
    if (smbus_ == nullptr || smbus_->State().inUse) {
        return false;  // another owner has the controller: wait for it
    }
    smbus_->HoldInUse(kFirmwareSmbusHoldUs);
    return true;
}

void GlobalLockDevices::Acquired() {
    // Advances before the step, so successive holds go round the fan controllers and wrap to 0
    // after the last.
    firmwareFan_ = (firmwareFan_ + 1) % kFanChannelCount;
    HwmStep();
    // vrRead_ is filled only if the regulator is there and the bus was free; left empty, it tells
    // Finish that there is nothing to write back.
    if (regulator_ != nullptr && regulator_->Present() && TakeSmbus()) {
        std::array<uint8_t, std::size(kFirmwareVrRegisters)> values{};
        for (size_t i = 0; i < values.size(); ++i) {
            values[i] = regulator_->Get(kFirmwareVrRegisters[i]).value_or(0);
        }
        vrRead_ = values;
    }
}

bool GlobalLockDevices::Finish() {
    if (!vrRead_) {
        return true;  // the regulator was busy at the start: the firmware left it alone
    }
    // False makes the agent's Poll keep the global lock and call again later, so the values are
    // not dropped when the bus is busy.
    if (!TakeSmbus()) {
        return false;
    }
    // The firmware writes back what it read: a value changed in between is lost.
    for (size_t i = 0; i < vrRead_->size(); ++i) {
        regulator_->Set(kFirmwareVrRegisters[i], (*vrRead_)[i]);
    }
    // Must be emptied, or a later hold that could not read the regulator would write these old
    // values back.
    vrRead_.reset();
    return true;
}

// Both callbacks capture this object, so it must outlive the agent's use of them.
FirmwareLockWork GlobalLockDevices::Work() {
    return {[this] { Acquired(); }, [this] { return Finish(); }};
}

}  // namespace vboard
