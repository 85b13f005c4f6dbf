// Super I/O configuration space. Quirks modelled:
// - The chip decodes nothing but the key until it sees 0x87 twice in a row on the index port;
//   data-port reads then float high (0xFF) and writes are lost.
// - Registers below 0x30 are global: every logical device sees the same ones.
// - The chip identification at 0x20/0x21 is read-only.
// - A GPIO pin drives its output latch only while its group is activated (register 0x30) and
//   its direction bit is 0; otherwise it floats to what the board drives (pulled up).
// - A data-register read returns the latch for driving pins and the pin level for the others.
#include "sim/vboard/super_io.h"

#include <algorithm>

namespace vboard {

namespace {

constexpr uint8_t kFloating = 0xFF;
constexpr std::array<uint8_t, 2> kChipId = {0xC5, 0x62};

// Reset values of the device registers the board uses (the rest reset to 0).
uint8_t ResetValue(uint8_t device, uint8_t reg) {
    // GPIO direction registers reset to all inputs.
    for (const SioGpioGroup& g : kSioGpioGroups) {
        if (g.device == device && g.directionReg == reg) {
            return 0xFF;
        }
    }
    return 0;
}

const SioGpioGroup* GroupOf(uint8_t device, uint8_t dataReg) {
    for (const SioGpioGroup& g : kSioGpioGroups) {
        if (g.device == device && g.dataReg == dataReg) {
            return &g;
        }
    }
    return nullptr;
}

}  // namespace

SuperIo::SuperIo(const SioRegisters& registers) {
    global_[kSioChipIdHigh] = kChipId[0];
    global_[kSioChipIdLow] = kChipId[1];
    for (uint8_t device : kSioDevices) {
        auto& file = devices_[device];
        for (uint32_t reg = 0; reg < file.size(); ++reg) {
            file[reg] = ResetValue(device, uint8_t(reg));
        }
    }
    inputs_.fill(true);  // pulled up
    for (const auto& [device, regs] : registers) {
        for (const auto& [reg, value] : regs) {
            SetRegister(device, reg, value);
        }
    }
}

uint8_t* SuperIo::Cell(uint8_t device, uint8_t reg) {
    if (reg < kSioFirstDeviceReg) {
        return &global_[reg];
    }
    auto it = devices_.find(device);
    return it != devices_.end() ? &it->second[reg] : nullptr;
}

std::optional<uint8_t> SuperIo::Register(uint8_t device, uint8_t reg) const {
    if (reg < kSioFirstDeviceReg) {
        return global_[reg];
    }
    auto it = devices_.find(device);
    return it != devices_.end() ? std::optional(it->second[reg]) : std::nullopt;
}

void SuperIo::SetRegister(uint8_t device, uint8_t reg, uint8_t value) {
    const auto before = Levels();
    if (uint8_t* cell = Cell(device, reg)) {
        *cell = value;
        RegisterChanged(device, reg);
    }
    NotifyChanges(before);
}

bool SuperIo::PinDrives(uint8_t pin) const {
    if (!ValidSioPin(pin)) {
        return false;
    }
    const SioGpioGroup& g = kSioGpioGroups[pin / 10];
    const auto& file = devices_.at(g.device);
    const uint8_t bit = uint8_t(1u << (pin % 10));
    return (file[kSioActivation] & g.activationMask) != 0 && (file[g.directionReg] & bit) == 0;
}

bool SuperIo::PinLevel(uint8_t pin) const {
    if (!ValidSioPin(pin)) {
        return false;
    }
    if (PinDrives(pin)) {
        const SioGpioGroup& g = kSioGpioGroups[pin / 10];
        return (devices_.at(g.device)[g.dataReg] >> (pin % 10) & 1u) != 0;
    }
    return inputs_[pin];
}

void SuperIo::SetPinInput(uint8_t pin, bool level) {
    if (!ValidSioPin(pin)) {
        return;
    }
    const auto before = Levels();
    inputs_[pin] = level;
    NotifyChanges(before);
}

std::array<bool, 100> SuperIo::Levels() const {
    std::array<bool, 100> levels{};
    for (uint8_t pin = 0; pin < levels.size(); ++pin) {
        levels[pin] = PinLevel(pin);
    }
    return levels;
}

void SuperIo::NotifyChanges(const std::array<bool, 100>& before) {
    if (!listener_) {
        return;
    }
    const auto after = Levels();
    for (uint8_t pin = 0; pin < after.size(); ++pin) {
        if (ValidSioPin(pin) && after[pin] != before[pin]) {
            listener_(pin, after[pin]);
        }
    }
}

uint32_t SuperIo::Read(uint16_t offset, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint16_t port = uint16_t(offset + i);
        uint8_t byte = kFloating;
        if (configMode_) {
            byte = port == 0 ? index_ : ReadRegister(index_);
        }
        value |= uint32_t(byte) << (8 * i);
    }
    return value;
}

void SuperIo::Write(uint16_t offset, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint16_t port = uint16_t(offset + i);
        const uint8_t byte = uint8_t(value >> (8 * i));
        if (port == 0) {
            if (!configMode_) {
                // Only two enter keys in a row open the configuration space.
                configMode_ = keyHalf_ && byte == kSioEnterKey;
                keyHalf_ = !configMode_ && byte == kSioEnterKey;
            } else if (byte == kSioExitKey) {
                configMode_ = false;
                keyHalf_ = false;
            } else {
                index_ = byte;
            }
        } else if (configMode_) {
            WriteRegister(index_, byte);
        }
    }
}

uint8_t SuperIo::ReadRegister(uint8_t reg) {
    if (reg == kSioDeviceSelect) {
        return device_;
    }
    const uint8_t* cell = Cell(device_, reg);
    if (cell == nullptr) {
        return kFloating;
    }
    if (const SioGpioGroup* g = GroupOf(device_, reg)) {
        uint8_t byte = 0;
        for (uint8_t bit = 0; bit < 8; ++bit) {
            const uint8_t pin = uint8_t((g - kSioGpioGroups) * 10 + bit);
            if (PinLevel(pin)) {
                byte |= uint8_t(1u << bit);
            }
        }
        return byte;
    }
    return *cell;
}

void SuperIo::WriteRegister(uint8_t reg, uint8_t value) {
    if (reg == kSioDeviceSelect) {
        device_ = value;
        return;
    }
    if (reg == kSioChipIdHigh || reg == kSioChipIdLow) {
        return;
    }
    const auto before = Levels();
    if (uint8_t* cell = Cell(device_, reg)) {
        *cell = value;
        RegisterChanged(device_, reg);
    }
    NotifyChanges(before);
}

void SuperIo::RegisterChanged(uint8_t device, uint8_t reg) {
    if (registerListener_) {
        registerListener_(reg < kSioFirstDeviceReg ? 0 : device, reg);
    }
}

SioRegisters SuperIo::State() const {
    SioRegisters state;
    for (uint8_t reg = 0; reg < kSioFirstDeviceReg; ++reg) {
        if (reg != kSioChipIdHigh && reg != kSioChipIdLow && reg != kSioDeviceSelect &&
            global_[reg] != 0) {
            state[0][reg] = global_[reg];
        }
    }
    for (const auto& [device, file] : devices_) {
        for (uint32_t reg = kSioFirstDeviceReg; reg < file.size(); ++reg) {
            if (file[reg] != ResetValue(device, uint8_t(reg))) {
                state[device][uint8_t(reg)] = file[reg];
            }
        }
    }
    return state;
}

}  // namespace vboard
