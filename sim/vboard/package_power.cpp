// Package power: the energy counter advances at the drawn power between any two accesses, so a
// read gives the same answer however often the board was looked at in between.
#include "sim/vboard/package_power.h"

#include <algorithm>

namespace vboard {

namespace {
constexpr uint64_t kNanojoulesPerJoule = 1000000000;
constexpr uint64_t kMilliwattsPerWatt = 1000;
constexpr uint64_t kAdvanceStepUs = 1000000000;  // 1000 s: draw x step stays far below 2^64
}  // namespace

PackagePower::PackagePower(MsrFile& msrs, const uint64_t& now, uint64_t loadMilliwatts)
    : now_(now),
      units_(msrs.Read(kMsrPowerUnit) & kPowerUnitImplemented),
      limits_(msrs.Read(kMsrPackagePowerLimit) & kPowerLimitImplemented),
      info_(msrs.Read(kMsrPackagePowerInfo)),
      loadMilliwatts_(std::min(loadMilliwatts, kMaxLoadMilliwatts)),
      lastUs_(now),
      baseCounts_(uint32_t(msrs.Read(kMsrPackageEnergyStatus))) {
    // Units, energy status and power information are read-only: a write faults (#GP).
    msrs.Attach(kMsrPowerUnit, {[this] { return units_; }, nullptr});
    msrs.Attach(kMsrPackageEnergyStatus, {[this] { return Counter(); }, nullptr});
    msrs.Attach(kMsrPackagePowerInfo, {[this] { return info_; }, nullptr});
    // Setting a reserved bit of the limits faults; a locked register ignores writes.
    msrs.Attach(kMsrPackagePowerLimit,
                {[this] { return limits_; }, [this](uint64_t value) { WriteLimits(value); },
                 [](uint64_t value) { return (value & ~kPowerLimitImplemented) == 0; }});
}

uint64_t PackagePower::LimitMilliwatts(unsigned shift) const {
    const uint64_t counts = limits_ >> shift & kLimitMask;
    return counts * kMilliwattsPerWatt >> (units_ & kPowerUnitMask);
}

uint64_t PackagePower::DrawMilliwatts() const {
    uint64_t draw = loadMilliwatts_;
    // Steady state: over the long run the package holds the lower enabled limit (the turbo
    // time windows, which let it exceed PL1 for a while, are not modelled).
    if ((limits_ & kPl1Enable) != 0) {
        draw = std::min(draw, LimitMilliwatts(kPl1Shift));
    }
    if ((limits_ & kPl2Enable) != 0) {
        draw = std::min(draw, LimitMilliwatts(kPl2Shift));
    }
    return draw;
}

// Whole joules move into the base as counts, so the nanojoule remainder stays small; the
// interval is taken in steps short enough that draw x step cannot overflow.
void PackagePower::Advance() {
    const uint64_t draw = DrawMilliwatts();
    while (now_ > lastUs_) {
        const uint64_t step = std::min(now_ - lastUs_, kAdvanceStepUs);
        energyNj_ += draw * step;
        lastUs_ += step;
        const uint64_t whole = energyNj_ / kNanojoulesPerJoule;
        energyNj_ %= kNanojoulesPerJoule;
        baseCounts_ = uint32_t(baseCounts_ + (whole << EnergyUnit()));
    }
}

// Energy in counts of 1/2^ESU J; the counter wraps at 2^32 as the processor's does.
uint64_t PackagePower::Counter() {
    Advance();
    const uint64_t part = (energyNj_ << EnergyUnit()) / kNanojoulesPerJoule;
    return uint32_t(baseCounts_ + part) & kEnergyCounterMask;
}

void PackagePower::Rebase(uint32_t counter) {
    Advance();
    baseCounts_ = counter;
    energyNj_ = 0;
}

void PackagePower::WriteLimits(uint64_t value) {
    if ((limits_ & kPowerLimitLock) != 0) {
        return;
    }
    Advance();  // the energy so far was drawn under the old limits
    limits_ = value & kPowerLimitImplemented;
}

void PackagePower::SetLoadMilliwatts(uint64_t milliwatts) {
    Advance();
    loadMilliwatts_ = std::min(milliwatts, kMaxLoadMilliwatts);
}

bool PackagePower::SideWrite(uint32_t index, uint64_t value) {
    switch (index) {
        case kMsrPowerUnit:
            Rebase(uint32_t(Counter()));  // the counter keeps its value across a unit change
            units_ = value & kPowerUnitImplemented;
            return true;
        case kMsrPackagePowerLimit:
            Advance();
            limits_ = value & kPowerLimitImplemented;
            return true;
        case kMsrPackageEnergyStatus:
            Rebase(uint32_t(value));
            return true;
        case kMsrPackagePowerInfo:
            info_ = value;
            return true;
        default:
            return false;
    }
}

std::map<uint32_t, uint64_t> PackagePower::Values() {
    return {{kMsrPowerUnit, units_},
            {kMsrPackagePowerLimit, limits_},
            {kMsrPackageEnergyStatus, Counter()},
            {kMsrPackagePowerInfo, info_}};
}

}  // namespace vboard
