// The processor's package power registers: units (0x606), limits (0x610), the energy counter
// (0x611) and the power information (0x614), with a load model that draws package power on the
// board clock. The limits clamp what the package draws.
#pragma once
#include <cstdint>
#include <map>

#include "sim/vboard/msr_file.h"

namespace vboard {

constexpr uint32_t kMsrPowerUnit = 0x606;
constexpr uint32_t kMsrPackagePowerLimit = 0x610;
constexpr uint32_t kMsrPackageEnergyStatus = 0x611;
constexpr uint32_t kMsrPackagePowerInfo = 0x614;

// MSR 0x606: one power count is 1/2^PU W (bits 0-3), one energy count 1/2^ESU J (bits 8-12),
// one time count 1/2^TU s (bits 16-19).
constexpr uint64_t kPowerUnitMask = 0xF;
constexpr unsigned kEnergyUnitShift = 8;
constexpr uint64_t kEnergyUnitMask = 0x1F;
constexpr unsigned kTimeUnitShift = 16;
constexpr uint64_t kPowerUnitImplemented = 0x000F1F0F;

// MSR 0x610: PL1 in bits 0-14 with enable 15, clamp 16 and time window 17-23; PL2 in bits
// 32-46 with enable 47, clamp 48 and time window 49-55; bit 63 locks the register.
constexpr uint64_t kLimitMask = 0x7FFF;
constexpr unsigned kPl1Shift = 0;
constexpr unsigned kPl2Shift = 32;
constexpr uint64_t kPl1Enable = 1ull << 15;
constexpr uint64_t kPl2Enable = 1ull << 47;
constexpr uint64_t kPowerLimitLock = 1ull << 63;
// Bits 24-31 and 56-62 are reserved.
constexpr uint64_t kPowerLimitImplemented = 0x80FFFFFF00FFFFFFull;

// MSR 0x611: a 32-bit counter; the upper half reads 0.
constexpr uint64_t kEnergyCounterMask = 0xFFFFFFFF;

// MSR 0x614: TDP in bits 0-14, minimum power 16-30, maximum power 32-46 (all in power units).
constexpr unsigned kTdpShift = 0;
constexpr unsigned kMinimumPowerShift = 16;
constexpr unsigned kMaximumPowerShift = 32;

// The load model draws at most this much (10 kW).
constexpr uint64_t kMaxLoadMilliwatts = 10000000;

class PackagePower {
public:
    // Takes the registers' values from the MSR file's stored values and attaches to it. now is
    // the board clock; loadMilliwatts the power the package would draw without limits.
    PackagePower(MsrFile& msrs, const uint64_t& now, uint64_t loadMilliwatts);

    uint64_t LoadMilliwatts() const { return loadMilliwatts_; }
    void SetLoadMilliwatts(uint64_t milliwatts);
    // What the package draws now: the load, clamped by the enabled limits.
    uint64_t DrawMilliwatts() const;
    // A side-door write of one of the four registers, read-only ones included; false for others.
    bool SideWrite(uint32_t index, uint64_t value);
    // The registers as they read now, for saving the board.
    std::map<uint32_t, uint64_t> Values();

private:
    void Advance();  // integrates the energy drawn up to the board clock
    uint64_t Counter();
    void Rebase(uint32_t counter);
    void WriteLimits(uint64_t value);
    uint64_t LimitMilliwatts(unsigned shift) const;
    uint32_t EnergyUnit() const { return uint32_t(units_ >> kEnergyUnitShift & kEnergyUnitMask); }

    const uint64_t& now_;
    uint64_t units_;
    uint64_t limits_;
    uint64_t info_;
    uint64_t loadMilliwatts_;
    uint64_t lastUs_;
    // The counter is baseCounts_ plus the energy not yet counted, in nanojoules (mW x us), so a
    // change of draw or of the energy unit never makes the counter jump.
    uint32_t baseCounts_;
    uint64_t energyNj_ = 0;  // below one joule after every Advance
};

}  // namespace vboard
