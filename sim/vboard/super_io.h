// The Super I/O chip's configuration space at 0x2E/0x2F: the enter and exit keys, the
// logical-device select, the register files of the logical devices and the GPIO pins.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "sim/vboard/port_bus.h"

namespace vboard {

constexpr uint16_t kSioIndexPort = 0x2E;
constexpr uint16_t kSioPortCount = 2;  // index, data
constexpr uint8_t kSioEnterKey = 0x87;
constexpr uint8_t kSioExitKey = 0xAA;
constexpr uint8_t kSioDeviceSelect = 0x07;
constexpr uint8_t kSioActivation = 0x30;
constexpr uint8_t kSioFirstDeviceReg = 0x30;  // below it the registers are global
constexpr uint8_t kSioChipIdHigh = 0x20;      // read-only
constexpr uint8_t kSioChipIdLow = 0x21;

// Logical devices the board's chip has (others read 0xFF and ignore writes).
constexpr uint8_t kSioDevices[] = {0x07, 0x08, 0x09, 0x0D};

// Pin number: tens digit the GPIO group, units digit the bit.
struct SioGpioGroup {
    uint8_t device;
    uint8_t activationMask;
    uint8_t directionReg;  // bit 1 = input
    uint8_t dataReg;
};
constexpr SioGpioGroup kSioGpioGroups[10] = {
    {0x08, 0x02, 0xE0, 0xE1}, {0x08, 0x80, 0xF0, 0xF1}, {0x09, 0x01, 0xE0, 0xE1},
    {0x09, 0x02, 0xE4, 0xE5}, {0x09, 0x04, 0xF0, 0xF1}, {0x09, 0x08, 0xF4, 0xF5},
    {0x07, 0x01, 0xF4, 0xF5}, {0x07, 0x02, 0xE0, 0xE1}, {0x07, 0x04, 0xE4, 0xE5},
    {0x07, 0x08, 0xE8, 0xE9},
};
constexpr bool ValidSioPin(uint8_t pin) {
    return pin % 10 < 8 && pin / 10 < 10;
}

// One register file: the values and the registers that have been set away from reset.
using SioRegisters = std::map<uint8_t, std::map<uint8_t, uint8_t>>;  // device -> reg -> value

class SuperIo : public PortDevice {
public:
    // registers: values over the reset state, by device (0 for the global registers).
    explicit SuperIo(const SioRegisters& registers);

    uint32_t Read(uint16_t offset, uint32_t width) override;
    void Write(uint16_t offset, uint32_t value, uint32_t width) override;

    // Side door. nullopt for a device the chip does not have.
    std::optional<uint8_t> Register(uint8_t device, uint8_t reg) const;
    void SetRegister(uint8_t device, uint8_t reg, uint8_t value);
    bool ConfigMode() const { return configMode_; }
    uint8_t SelectedDevice() const { return device_; }
    uint8_t Index() const { return index_; }
    // The level on a pin: the output latch while the pin drives, the board's level otherwise.
    bool PinLevel(uint8_t pin) const;
    bool PinDrives(uint8_t pin) const;
    void SetPinInput(uint8_t pin, bool level);
    // Called with (pin, level) whenever a pin's level changes.
    void OnPinChange(std::function<void(uint8_t, bool)> listener) {
        listener_ = std::move(listener);
    }
    // Called with (device, register) after a register was stored, by the ports or the side
    // door; device is 0 for the global registers below 0x30.
    void OnRegisterChange(std::function<void(uint8_t, uint8_t)> listener) {
        registerListener_ = std::move(listener);
    }
    SioRegisters State() const;  // registers that differ from reset

private:
    uint8_t* Cell(uint8_t device, uint8_t reg);
    uint8_t ReadRegister(uint8_t reg);
    void WriteRegister(uint8_t reg, uint8_t value);
    void NotifyChanges(const std::array<bool, 100>& before);
    void RegisterChanged(uint8_t device, uint8_t reg);
    std::array<bool, 100> Levels() const;

    bool configMode_ = false;
    bool keyHalf_ = false;  // one enter key seen
    uint8_t index_ = 0;
    uint8_t device_ = 0;
    std::array<uint8_t, kSioFirstDeviceReg> global_{};
    std::map<uint8_t, std::array<uint8_t, 256>> devices_;
    std::array<bool, 100> inputs_{};  // level the board drives on each pin
    std::function<void(uint8_t, bool)> listener_;
    std::function<void(uint8_t, uint8_t)> registerListener_;
};

}  // namespace vboard
