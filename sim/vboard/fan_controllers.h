// The hardware monitor's fan controllers behind the Super I/O update gate: while the gate
// holds them they keep acting on the configuration they last took, and take their registers
// as a whole when it lets them run again; a register written while they run is taken at
// once, so a change of several registers is acted on half written, and the board logs it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vboard {

// Global Super I/O register 0x28 bit 4: set lets the fan controllers run on their registers
// (the reset value 0x10), clear holds them.
constexpr uint8_t kFanGateReg = 0x28;
constexpr uint8_t kFanGateRun = 0x10;

// What one controller acts on.
struct ControllerConfig {
    std::array<uint8_t, 3> selectors{};  // bits 4:0 of registers 0x00, 0x1D, 0x1E
    bool multiSource = false;            // register 0x1F bit 0
    int8_t softwareTempC = 0;            // its software temperature register in bank 0x0C
    bool operator==(const ControllerConfig&) const = default;
};

class FanControllers {
public:
    // registers answers a bank register as it stands now.
    using RegisterReader = std::function<uint8_t(uint8_t bank, uint8_t reg)>;
    explicit FanControllers(RegisterReader registers);

    // The gate's bit as register 0x28 now has it; opening it makes every controller take its
    // registers at once.
    void SetRunning(bool running);
    bool Running() const { return running_; }
    // A register written through the monitor's ports.
    void PortWrite(uint8_t bank, uint8_t reg, uint64_t nowUs);
    // The side door set the registers: every controller takes them, as at power-on.
    void Reload();

    // The configuration of the controller in bank; nullptr for a bank without one.
    const ControllerConfig* Followed(uint8_t bank) const;
    const std::vector<std::string>& HalfWritten() const { return halfWritten_; }
    std::vector<std::string> TakeHalfWritten();

private:
    ControllerConfig FromRegisters(uint8_t bank) const;

    RegisterReader registers_;
    bool running_ = true;
    std::map<uint8_t, ControllerConfig> followed_;  // by bank
    std::vector<std::string> halfWritten_;
};

// Whether the fan of a controller so configured depends on its software temperature.
bool UsesSoftwareTemperature(const ControllerConfig& cfg);

}  // namespace vboard
