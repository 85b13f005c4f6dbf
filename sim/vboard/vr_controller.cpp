// Register tables of the two regulator controllers. Adding a register is adding a row.
#include "sim/vboard/vr_controller.h"

#include <array>

namespace vboard {

namespace {

// Reset state: absolute mode, core at code 191 (1200 mV), graphics at 171 (1100 mV), no
// offsets, the firmware's load-line code 0x88.
constexpr std::array kVrRegisters = {
    SmbusRegisterSpec{kVrPhase1, 0x00, 0xFF},
    SmbusRegisterSpec{kVrPhase2, 0x00, 0xFF},
    SmbusRegisterSpec{kVrPhase3, 0x00, 0xFF},
    SmbusRegisterSpec{kVrPhase4, 0x00, 0xFF},
    SmbusRegisterSpec{kVrPhase5, 0x00, 0xFF},
    SmbusRegisterSpec{kVrPhase6, 0x00, 0xFF},
    SmbusRegisterSpec{kVrCoreOffset1, 0x00, 0xFF},
    SmbusRegisterSpec{kVrCoreOffset2, 0x00, 0xFF},
    SmbusRegisterSpec{kVrCoreOffset3, 0x00, 0xFF},
    SmbusRegisterSpec{kVrCoreOffset4, 0x00, 0xFF},
    SmbusRegisterSpec{kVrPhase7, 0x33, 0xFF},
    SmbusRegisterSpec{kVrPhase8, 0x33, 0xFF},
    SmbusRegisterSpec{kVrCoreLoadLine1, 0x88, 0xFF},
    SmbusRegisterSpec{kVrCoreLoadLine2, 0x88, 0xFF},
    SmbusRegisterSpec{kVrCoreValue, 0xBF, 0xFF},
    SmbusRegisterSpec{kVrCoreMode1, kVrMode1AbsoluteStrap | kVrMode1AbsoluteSelect,
                      uint8_t(~kVrMode1AbsoluteStrap)},
    SmbusRegisterSpec{kVrCoreMode2, 0x00, 0xFF},
    SmbusRegisterSpec{kVrGraphicsOffset1, 0x00, 0xFF},
    SmbusRegisterSpec{kVrGraphicsOffset2, 0x00, 0xFF},
    SmbusRegisterSpec{kVrGraphicsLoadLine, 0x88, 0xFF},
    SmbusRegisterSpec{kVrGraphicsValue, 0xAB, 0xFF},
    SmbusRegisterSpec{kVrGraphicsMode1, kVrMode1AbsoluteStrap | kVrMode1AbsoluteSelect,
                      uint8_t(~kVrMode1AbsoluteStrap)},
    SmbusRegisterSpec{kVrGraphicsMode2, 0x00, 0xFF},
};

// Every rail at its default.
constexpr std::array kMiscRegisters = {
    SmbusRegisterSpec{kMiscCpuInput, 0x00, 0xFF},
    SmbusRegisterSpec{kMiscPllTermination, 0x00, 0xFF},
    SmbusRegisterSpec{kMiscDram, 0x00, 0xFF},
};

}  // namespace

// Works out one base voltage for the rail, then yields one entry per offset register, in register
// order: four for the core, two for graphics. Registers are fetched only through read, so the
// caller decides where the values come from.
std::vector<int32_t> VrRailOutputMv(VrRail rail, const VrRegisterRead& read) {
    static constexpr uint8_t kCoreOffsets[] = {kVrCoreOffset1, kVrCoreOffset2, kVrCoreOffset3,
                                               kVrCoreOffset4};
    static constexpr uint8_t kGraphicsOffsets[] = {kVrGraphicsOffset1, kVrGraphicsOffset2};
    const bool core = rail == VrRail::Core;
    const std::span<const uint8_t> offsets =
        core ? std::span<const uint8_t>(kCoreOffsets) : std::span<const uint8_t>(kGraphicsOffsets);
    const auto mode1 = read(core ? kVrCoreMode1 : kVrGraphicsMode1);
    const auto mode2 = read(core ? kVrCoreMode2 : kVrGraphicsMode2);
    const auto code = read(core ? kVrCoreValue : kVrGraphicsValue);
    // All three are required, even the voltage code when the mode bit means it goes unused.
    if (!mode1 || !mode2 || !code) {
        return {};
    }
    // Code 191 gives 600 + (191 - 71) * 5 = 1200 mV. A code below 71 makes the difference
    // negative, hence the signed cast before subtracting.
    const int32_t base =
        (*mode1 & kVrMode1AbsoluteSelect) != 0
            ? kVrAbsoluteBaseMv + (int32_t(*code) - kVrAbsoluteBaseCode) * kVrStepMv
            : (core ? kVrCoreVidMv : kVrGraphicsVidMv);
    std::vector<int32_t> out;
    for (uint8_t reg : offsets) {
        int32_t mv = base;
        // Offset registers are read only when the enable bit is set, so an unreadable one does not
        // matter while offsets are off.
        if ((*mode2 & kVrMode2OffsetEnable) != 0) {
            const auto offset = read(reg);
            if (!offset) {
                return {};
            }
            // The int8_t cast restores the sign: 0xF6 is -10 steps, so -50 mV, and a 1200 mV base
            // becomes 1150.
            mv += int32_t(int8_t(*offset)) * kVrStepMv;
        }
        // Code 0 with offset 0x80 would give 245 - 640 = -395 mV; such results are reported as 0.
        out.push_back(mv < 0 ? 0 : mv);
    }
    return out;
}

// The value is sign and magnitude, not two's complement as in the offset registers above. For
// kMiscDram, 0x85 is five steps down, 1200 - 25 = 1175 mV, and 0x80 equals the default just as
// 0x00 does.
std::optional<int32_t> MiscRailOutputMv(uint8_t reg, uint8_t value) {
    for (const MiscRailSpec& rail : kMiscRails) {
        if (rail.reg == reg) {
            const int32_t steps = value & kMiscStepsMask;
            return rail.defaultMv +
                   ((value & kMiscBelowDefault) != 0 ? -steps : steps) * rail.stepMv;
        }
    }
    return std::nullopt;
}

std::span<const SmbusRegisterSpec> VrControllerRegisters() {
    return kVrRegisters;
}

std::span<const SmbusRegisterSpec> MiscRailRegisters() {
    return kMiscRegisters;
}

// An unknown address gives an empty table, and a device built on one acknowledges no register.
std::span<const SmbusRegisterSpec> RegistersOf(uint8_t address) {
    switch (address) {
        case kVrControllerAddress:
            return kVrRegisters;
        case kMiscRailAddress:
            return kMiscRegisters;
        default:
            return {};
    }
}

// table is kept as a view and must outlive the device; values and unanswered are not referenced
// after construction.
RegisterTableDevice::RegisterTableDevice(std::span<const SmbusRegisterSpec> table, bool present,
                                         const std::map<uint8_t, uint8_t>& values,
                                         const std::set<uint8_t>& unanswered,
                                         std::optional<uint32_t> acceptedWrites)
    : table_(table), present_(present), unanswered_(unanswered), acceptedWrites_(acceptedWrites) {
    // Creates an entry for each register of the table, which the later lookups rely on. An
    // override replaces the whole byte, read-only bits included, and keys outside the table are
    // ignored.
    for (const SmbusRegisterSpec& spec : table_) {
        auto it = values.find(spec.reg);
        values_[spec.reg] = it != values.end() ? it->second : spec.reset;
    }
}

const SmbusRegisterSpec* RegisterTableDevice::Spec(uint8_t reg) const {
    for (const SmbusRegisterSpec& spec : table_) {
        if (spec.reg == reg) {
            return &spec;
        }
    }
    return nullptr;
}

// On failure value is left untouched. The Spec check also keeps values_[reg] from inserting a
// register the table lacks.
bool RegisterTableDevice::ReadRegister(uint8_t reg, uint8_t& value) {
    if (Spec(reg) == nullptr || unanswered_.count(reg) != 0) {
        return false;
    }
    value = values_[reg];
    return true;
}

bool RegisterTableDevice::WriteRegister(uint8_t reg, uint8_t value) {
    const SmbusRegisterSpec* spec = Spec(reg);
    // An empty acceptedWrites_ compares unequal to 0, so no limit means writes are never refused
    // on this ground.
    if (spec == nullptr || unanswered_.count(reg) != 0 || acceptedWrites_ == 0u) {
        return false;
    }
    // Only acknowledged writes count: with a limit of 2, two succeed and the third is refused,
    // while writes to unknown or unanswered registers use up nothing.
    if (acceptedWrites_.has_value()) {
        --*acceptedWrites_;
    }
    uint8_t& stored = values_[reg];
    // Read-only bits come from the stored byte, the rest from the bus. With kVrCoreMode1 at 0x50
    // and mask 0xBF, writing 0x00 leaves 0x40, as the strap bit survives.
    stored = uint8_t((stored & ~spec->writable) | (value & spec->writable));
    return true;
}

// Returns the stored value even for a register in unanswered_, which ReadRegister would refuse.
std::optional<uint8_t> RegisterTableDevice::Get(uint8_t reg) const {
    auto it = values_.find(reg);
    return it != values_.end() ? std::optional(it->second) : std::nullopt;
}

// Leaves the write limit alone and ignores unanswered_. Registers outside the table are dropped,
// so values_ keeps exactly the table's set.
void RegisterTableDevice::Set(uint8_t reg, uint8_t value) {
    if (Spec(reg) != nullptr) {
        values_[reg] = value;
    }
}

}  // namespace vboard
