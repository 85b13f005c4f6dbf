// Register map of the processor's package power registers (RAPL) that the power items use.
#pragma once
#include <cstdint>

namespace powermsr {

constexpr uint32_t kPowerUnit = 0x606;
constexpr uint32_t kPowerUnitMask = 0xF;  // bits 0-3: one power count is 1/2^PU W
constexpr uint32_t kEnergyUnitShift = 8;  // bits 8-12: one energy count is 1/2^ESU J
constexpr uint32_t kEnergyUnitMask = 0x1F;

constexpr uint32_t kPackagePowerLimit = 0x610;
constexpr uint64_t kLimitMask = 0x7FFF;  // a limit in power units
constexpr uint32_t kPl1Shift = 0;
constexpr uint32_t kPl2Shift = 32;
constexpr uint64_t kPl1Enable = 1ull << 15;
constexpr uint64_t kPl2Enable = 1ull << 47;
constexpr uint64_t kLimitsLock = 1ull << 63;  // set: the register ignores writes until reset

constexpr uint32_t kPackageEnergyStatus = 0x611;
constexpr uint64_t kEnergyCounterMask = 0xFFFFFFFF;  // wraps at 2^32

constexpr uint32_t kPackagePowerInfo = 0x614;
constexpr uint32_t kTdpShift = 0;            // bits 0-14
constexpr uint32_t kMinimumPowerShift = 16;  // bits 16-30
constexpr uint32_t kMaximumPowerShift = 32;  // bits 32-46; 0: no maximum
constexpr uint64_t kNoMaximum = kLimitMask;

constexpr uint32_t Field(uint64_t value, uint32_t shift) {
    return uint32_t(value >> shift & kLimitMask);
}

}  // namespace powermsr
