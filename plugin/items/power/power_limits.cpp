// Watts and power-unit counts. The multiplier 2^PU is kept in 8 bits, so a power unit above 7
// (or 0, for setting) leaves the limits alone rather than writing counts of another scale.
#include "plugin/items/power/power_limits.h"

#include <span>

#include "platform/primitives.h"
#include "platform/trace_sink.h"
#include "plugin/items/power/power_msrs.h"
#include "plugin/items/tuning/cpu_msrs.h"

namespace {

using namespace powermsr;

// The first three fields are the key and must all match exactly; the last is the answer. Two
// processors with the same cores but another TDP need two rows.
struct OptimizedLimitRow {
    uint8_t performanceCores;
    uint8_t efficientCores;
    uint16_t tdp;             // W
    uint32_t optimizedLimit;  // W
};

// The four tables split the processors by unlocked or locked and by refresh or not, because the
// same key can give different limits: 8 + 16 cores at 125 W give 125 W here and 70 W in kUnlocked.
constexpr OptimizedLimitRow kUnlockedRefresh[] = {
    {.performanceCores = 8, .efficientCores = 16, .tdp = 125, .optimizedLimit = 125},
    {.performanceCores = 8, .efficientCores = 12, .tdp = 125, .optimizedLimit = 80},
    {.performanceCores = 6, .efficientCores = 8, .tdp = 125, .optimizedLimit = 80},
};
constexpr OptimizedLimitRow kUnlocked[] = {
    {.performanceCores = 8, .efficientCores = 16, .tdp = 125, .optimizedLimit = 70},
    {.performanceCores = 8, .efficientCores = 8, .tdp = 125, .optimizedLimit = 80},
    {.performanceCores = 6, .efficientCores = 8, .tdp = 125, .optimizedLimit = 70},
};
// The two four-core rows differ in TDP alone. Since the lookup has no tolerance, 60 W and 58 W
// each need their own row.
constexpr OptimizedLimitRow kLockedRefresh[] = {
    {.performanceCores = 8, .efficientCores = 16, .tdp = 65, .optimizedLimit = 65},
    {.performanceCores = 8, .efficientCores = 12, .tdp = 65, .optimizedLimit = 65},
    {.performanceCores = 6, .efficientCores = 8, .tdp = 65, .optimizedLimit = 65},
    {.performanceCores = 6, .efficientCores = 4, .tdp = 65, .optimizedLimit = 65},
    {.performanceCores = 4, .efficientCores = 0, .tdp = 60, .optimizedLimit = 50},
    {.performanceCores = 4, .efficientCores = 0, .tdp = 58, .optimizedLimit = 50},
};
constexpr OptimizedLimitRow kLocked[] = {
    {.performanceCores = 8, .efficientCores = 16, .tdp = 65, .optimizedLimit = 55},
    {.performanceCores = 8, .efficientCores = 8, .tdp = 65, .optimizedLimit = 55},
    {.performanceCores = 6, .efficientCores = 8, .tdp = 65, .optimizedLimit = 55},
    {.performanceCores = 6, .efficientCores = 4, .tdp = 65, .optimizedLimit = 55},
};

// The generations the table describes.
constexpr uint32_t kFirstTableGeneration = 1;
constexpr uint32_t kLastTableGeneration = 2;
constexpr uint32_t kRefreshModel = 1;

// The largest power unit whose multiplier 2^PU fits in 8 bits.
constexpr uint32_t kMaxMultiplierUnit = 7;

uint32_t PowerUnit(uint64_t units) {
    return uint32_t(units) & kPowerUnitMask;
}

// The maximum is applied last, so it wins if the minimum is larger. SetPowerLimits passes a
// maximum of at most 0x7FFF, which keeps the result inside the 15-bit field.
uint64_t Clamp(uint64_t counts, uint32_t minimum, uint32_t maximum) {
    if (counts < minimum) {
        counts = minimum;
    }
    if (counts > maximum) {
        counts = maximum;
    }
    return counts;
}

}  // namespace

uint16_t GetPackageTdp() {
    uint64_t info = 0;
    uint64_t units = 0;
    ReadMsr(kPackagePowerInfo, &info);
    ReadMsr(kPowerUnit, &units);
    // The unit is at most 15, so the 32-bit shift cannot reach zero and the division is always
    // defined. With a unit of 3, a field of 1000 gives 1000 / 8 = 125 W; a fraction of a watt is
    // dropped.
    const uint32_t divisor = 1u << PowerUnit(units);
    return uint16_t(Field(info, kTdpShift) / divisor);
}

void GetPowerLimits(uint32_t* pl1, uint32_t* pl2) {
    uint64_t units = 0;
    ReadMsr(kPowerUnit, &units);
    const uint32_t unit = PowerUnit(units);
    Trace("PowerUnit1:%d\n", unit);
    // Narrowing to 8 bits turns units 8 to 15 into 0 (1 << 8 is 256, low byte 0), which the test
    // below catches before it can become a divisor. A unit of 0 gives 1 and is still readable
    // here, although SetPowerLimits refuses it.
    const uint8_t multiplier = uint8_t(1u << unit);
    Trace("PowerUnit2:%d\n", uint32_t(multiplier));
    if (multiplier == 0) {
        *pl1 = 0;
        *pl2 = 0;
        return;
    }
    uint64_t limits = 0;
    // Field masks 15 bits, so the enable bit just above each limit does not leak into the watts.
    // With a multiplier of 8, a PL2 field of 2000 reads as 250 W.
    ReadMsr(kPackagePowerLimit, &limits);
    Trace("PowerLimitInteger1:%d\n", Field(limits, kPl1Shift));
    *pl1 = Field(limits, kPl1Shift) / multiplier;
    Trace("PowerLimitInteger2:%d\n", *pl1);
    Trace("PowerLimitInteger3:%d\n", Field(limits, kPl2Shift));
    *pl2 = Field(limits, kPl2Shift) / multiplier;
    Trace("PowerLimitInteger4:%d\n", *pl2);
}

// The counts are worked out in 64 bits and clamped before they go into the 15-bit fields, so
// a large wattage saturates at the maximum instead of wrapping into a small limit.
bool SetPowerLimits(const uint32_t* pl1, const uint32_t* pl2) {
    uint64_t info = 0;
    uint64_t units = 0;
    ReadMsr(kPackagePowerInfo, &info);
    ReadMsr(kPowerUnit, &units);
    const uint32_t unit = PowerUnit(units);
    if (unit == 0 || unit > kMaxMultiplierUnit) {
        return false;
    }
    const uint64_t multiplier = 1u << unit;
    uint32_t maximum = Field(info, kMaximumPowerShift);
    // A maximum of 0 means that the processor states none. Taken literally it would clamp both
    // limits to 0 counts, so the largest value of the field replaces it.
    if (maximum == 0) {
        maximum = uint32_t(kNoMaximum);
    }
    const uint32_t minimum = Field(info, kMinimumPowerShift);
    // The present contents are read first because the bits outside the two limits and their enable
    // bits must be written back unchanged.
    uint64_t limits = 0;
    ReadMsr(kPackagePowerLimit, &limits);
    // A locked register ignores writes until the next reset.
    if ((limits & kLimitsLock) != 0) {
        return false;
    }
    // With a unit of 3, 125 W become 1000 counts. With a unit of 4, 4095 W would be 65520 counts
    // and are held at 32767 or at the processor's lower maximum.
    const uint64_t pl1Counts = Clamp(multiplier * *pl1, minimum, maximum);
    const uint64_t pl2Counts = Clamp(multiplier * *pl2, minimum, maximum);
    // The old limit is cleared before the new one is merged; OR alone would mix the bits of both.
    // Both limits then go out in a single write, so they change together.
    limits &= ~(kLimitMask << kPl1Shift);
    limits |= pl1Counts << kPl1Shift | kPl1Enable;
    limits &= ~(kLimitMask << kPl2Shift);
    limits |= pl2Counts << kPl2Shift | kPl2Enable;
    return WriteMsr(kPackagePowerLimit, limits);
}

void GetCtdpOptimizeValue(uint32_t cpuGeneration, uint32_t isRplRefresh, uint32_t performanceCores,
                          uint32_t efficientCores, uint32_t packageTdp, uint32_t* result) {
    uint64_t flexRatio = 0;
    ReadMsr(cpumsr::kFlexRatio, &flexRatio);
    // Outside generations 1 and 2 the result keeps the caller's value, just as it does when no row
    // matches.
    if (cpuGeneration < kFirstTableGeneration || cpuGeneration > kLastTableGeneration) {
        return;
    }
    const bool unlocked = cpumsr::UnlockField(flexRatio) == cpumsr::kUnlocked;
    const bool refresh = isRplRefresh == kRefreshModel;
    std::span<const OptimizedLimitRow> table;
    if (unlocked) {
        table = refresh ? std::span<const OptimizedLimitRow>(kUnlockedRefresh) : kUnlocked;
    } else {
        table = refresh ? std::span<const OptimizedLimitRow>(kLockedRefresh) : kLocked;
    }
    for (const OptimizedLimitRow& row : table) {
        // For example, a locked refresh model with 4 + 0 cores and 58 W gets 50 W, while the same
        // cores at 59 W match nothing.
        if (row.performanceCores == performanceCores && row.efficientCores == efficientCores &&
            row.tdp == packageTdp) {
            *result = row.optimizedLimit;
            return;
        }
    }
}
