// The board's voltage-regulator controllers on the SMBus: the CPU regulator controller at
// 7-bit address 0x20 and the controller of the further rails at 0x10, as register tables.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "sim/vboard/smbus_host.h"

namespace vboard {

constexpr uint8_t kVrControllerAddress = 0x20;
constexpr uint8_t kMiscRailAddress = 0x10;

// CPU regulator controller (0x20).
constexpr uint8_t kVrPhase1 = 0x01;  // power-phase configuration 0x01-0x06, 0x0B, 0x0C
constexpr uint8_t kVrPhase2 = 0x02;
constexpr uint8_t kVrPhase3 = 0x03;
constexpr uint8_t kVrPhase4 = 0x04;
constexpr uint8_t kVrPhase5 = 0x05;
constexpr uint8_t kVrPhase6 = 0x06;
constexpr uint8_t kVrCoreOffset1 = 0x07;  // core offset, 0x07-0x0A hold the same code
constexpr uint8_t kVrCoreOffset2 = 0x08;
constexpr uint8_t kVrCoreOffset3 = 0x09;
constexpr uint8_t kVrCoreOffset4 = 0x0A;
constexpr uint8_t kVrPhase7 = 0x0B;
constexpr uint8_t kVrPhase8 = 0x0C;
constexpr uint8_t kVrCoreLoadLine1 = 0x0D;
constexpr uint8_t kVrCoreLoadLine2 = 0x0E;
constexpr uint8_t kVrCoreValue = 0x14;  // absolute-mode voltage code
constexpr uint8_t kVrCoreMode1 = 0x1D;
constexpr uint8_t kVrCoreMode2 = 0x1E;
constexpr uint8_t kVrGraphicsOffset1 = 0x2B;
constexpr uint8_t kVrGraphicsOffset2 = 0x2C;
constexpr uint8_t kVrGraphicsLoadLine = 0x2E;
constexpr uint8_t kVrGraphicsValue = 0x32;
constexpr uint8_t kVrGraphicsMode1 = 0x39;
constexpr uint8_t kVrGraphicsMode2 = 0x3A;
// Mode register 1: bit 6 is the mode strap (set: absolute mode), read-only; bit 4 selects the
// absolute code and bit 5 is a power-phase switch. Mode register 2: bit 5 adds the offset
// registers, bit 4 a power-phase switch.
constexpr uint8_t kVrMode1AbsoluteStrap = 1u << 6;
constexpr uint8_t kVrMode1AbsoluteSelect = 1u << 4;
constexpr uint8_t kVrMode2OffsetEnable = 1u << 5;

// Further rails (0x10): signed step counts from each rail's default.
constexpr uint8_t kMiscCpuInput = 0x01;
constexpr uint8_t kMiscPllTermination = 0x02;
constexpr uint8_t kMiscDram = 0x03;

// Output voltages. Absolute mode (mode register 1 bit 4): code 71 is 600 mV, 5 mV a code.
// Offset mode: the processor's requested voltage (VID). With the offset-add bit (mode register 2
// bit 5) the rail adds a signed 8-bit count of 5 mV steps from its offset registers; the
// controller keeps one copy per power state (four for the core, two for graphics) and applies
// the copy of the state it runs in.
constexpr int32_t kVrAbsoluteBaseCode = 71;
constexpr int32_t kVrAbsoluteBaseMv = 600;
constexpr int32_t kVrStepMv = 5;
constexpr int32_t kVrCoreVidMv = 1200;
constexpr int32_t kVrGraphicsVidMv = 1100;

// The further rails: default and step of each (0 = the default, bit 7 = below it by bits 0-6).
struct MiscRailSpec {
    uint8_t reg;
    int32_t defaultMv;
    int32_t stepMv;
};
constexpr MiscRailSpec kMiscRails[] = {
    {kMiscCpuInput, 1800, 10},
    {kMiscPllTermination, 1050, 10},
    {kMiscDram, 1200, 5},
};
constexpr uint8_t kMiscBelowDefault = 0x80;
constexpr uint8_t kMiscStepsMask = 0x7F;

enum class VrRail { Core, Graphics };

// Reads one register of the controller; nullopt when it does not answer.
using VrRegisterRead = std::function<std::optional<uint8_t>(uint8_t reg)>;

// The rail's output in each power state, in millivolts; empty when a register it needs is
// unreadable.
std::vector<int32_t> VrRailOutputMv(VrRail rail, const VrRegisterRead& read);
// A further rail's output for its register value; nullopt for a register without a rail.
std::optional<int32_t> MiscRailOutputMv(uint8_t reg, uint8_t value);

struct SmbusRegisterSpec {
    uint8_t reg;
    uint8_t reset;     // value at power-on
    uint8_t writable;  // bits a bus write changes; the others keep their value
};

// Register set of each controller; a register not listed is not acknowledged.
std::span<const SmbusRegisterSpec> VrControllerRegisters();
std::span<const SmbusRegisterSpec> MiscRailRegisters();
std::span<const SmbusRegisterSpec> RegistersOf(uint8_t address);

// One controller: a register file shaped by its table.
class RegisterTableDevice : public SmbusDevice {
public:
    // values overrides the reset values; keys outside the table are rejected by the profile.
    // `unanswered`: registers of the table that this part does not acknowledge on the bus.
    // acceptedWrites: writes acknowledged before the device refuses all further writes.
    RegisterTableDevice(std::span<const SmbusRegisterSpec> table, bool present,
                        const std::map<uint8_t, uint8_t>& values,
                        const std::set<uint8_t>& unanswered = {},
                        std::optional<uint32_t> acceptedWrites = std::nullopt);

    bool ReadRegister(uint8_t reg, uint8_t& value) override;
    bool WriteRegister(uint8_t reg, uint8_t value) override;
    bool Present() const override { return present_; }

    void SetPresent(bool present) { present_ = present; }
    std::optional<uint8_t> Get(uint8_t reg) const;
    void Set(uint8_t reg, uint8_t value);  // side write, read-only bits included
    const std::map<uint8_t, uint8_t>& Values() const { return values_; }
    std::optional<uint32_t> AcceptedWrites() const { return acceptedWrites_; }

private:
    const SmbusRegisterSpec* Spec(uint8_t reg) const;

    std::span<const SmbusRegisterSpec> table_;
    bool present_;
    std::map<uint8_t, uint8_t> values_;
    std::set<uint8_t> unanswered_;
    std::optional<uint32_t> acceptedWrites_;
};

}  // namespace vboard
