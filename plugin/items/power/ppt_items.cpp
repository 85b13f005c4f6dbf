// Package-power items. They reach the processor description and the persisted mode through the
// internal items of the power chain, which are built before them.
#include "plugin/items/power/ppt_items.h"

#include "platform/os.h"
#include "platform/primitives.h"
#include "platform/trace_sink.h"
#include "plugin/framework/item_range.h"
#include "plugin/items/power/item_access.h"
#include "plugin/items/power/power_ids.h"
#include "plugin/items/power/power_limits.h"
#include "plugin/items/power/power_msrs.h"

namespace {

using namespace powerid;

using poweritems::Save;
using poweritems::ValueOf;

constexpr uint32_t kModeOff = 0;
constexpr uint32_t kModeOn = 1;

// "PPT Limit[W]" offers 0 ... 4095 W; "PPT Value[W]" 0.0 ... 409500.0 in tenths.
constexpr uint32_t kLimitMaxWatts = 0xFFF;
// The minimum carries the decimal-place marker as well as the number, so it cannot be replaced by
// a plain 0.
constexpr uint32_t kValueMinimum = 0xFF000000;  // 0 with one decimal place
constexpr int32_t kValueStep = 100;
constexpr int32_t kValueMaxTenths = 4095000;

// The first reading measures over one second.
constexpr uint32_t kFirstReadingMs = 1000;
constexpr uint64_t kTenthsPerWatt = 10;
constexpr uint64_t kMsPerSecond = 1000;
// Exponents 1 to 15 are usable; ReadPackagePower answers 0 for the others.
constexpr uint32_t kEnergyUnitBits = 16;  // the energy unit 2^ESU is kept in 16 bits

void TraceDefaultsUnknown(uint32_t pl1, uint32_t pl2) {
    Trace(
        "C_PPT_ITEM::SetItem firmware default limits unknown (PL1 %d W, PL2 %d W), limits not "
        "written\n",
        pl1, pl2);
}

}  // namespace

C_PPT_ITEM::C_PPT_ITEM(const ItemDescriptor& d) : C_ITEM(d) {
    CtdpPowerLimit1 = ValueOf(kCtdpPowerLimit1);
    Trace("CtdpPowerLimit1:%d\n", CtdpPowerLimit1);
    CtdpPowerLimit2 = ValueOf(kCtdpPowerLimit2);
    Trace("CtdpPowerLimit2:%d\n", CtdpPowerLimit2);
    const uint32_t generation = ValueOf(kCpuGeneration);
    Trace("CpuGeneration:%d\n", generation);
    const uint32_t refresh = ValueOf(kIsRplRefresh) & 0xFF;
    Trace("IsRplRefresh:%d\n", refresh);
    const uint32_t performanceCores = ValueOf(kNumberOfSupportedCores);
    Trace("NumberOfSupportedCores:%d\n", performanceCores);
    const uint32_t efficientCores = ValueOf(kNumberOfSupportedAtomCores);
    Trace("NumberOfSupportedAtomCores:%d\n", efficientCores);

    const uint32_t tdp = GetPackageTdp();
    Trace("PackageTdp:%d\n", tdp);
    GetCtdpOptimizeValue(generation, refresh, performanceCores, efficientCores, tdp,
                         &ctdpOptimizeValue);
    Trace("GetCtdpOptimizeValue:%d\n", ctdpOptimizeValue);

    const uint32_t mode = ValueOf(kPowerSavingMode);
    Trace("PowerSavingMode:%d\n", mode);
    PowerSavingMode = uint8_t(mode);

    const uint32_t pl1Override = ValueOf(kPl1Override);
    const uint32_t pl2Override = ValueOf(kPl2Override);
    // A mode that cannot be applied, or one "PPT Ctrl" does not offer, goes back to 0, so the
    // mode shown is one the item also takes.
    if (ctdpOptimizeValue == 0 || pl1Override != 0 || pl2Override != 0 || mode > kModeOn) {
        PowerSavingMode = kModeOff;
        Save(kPowerSavingMode, kModeOff);
    }
    if (PowerSavingMode == kModeOn) {
        SetPowerLimits(&ctdpOptimizeValue, &ctdpOptimizeValue);
    }

    switch (descriptor.id) {
        case kPptCtrl:
            if (ctdpOptimizeValue == 0) {
                descriptor.flags |= ITEM_FLAG_HIDDEN;
            }
            break;
        case kPptLimit:
            descriptor.minimum = 0;
            descriptor.step = 1;
            descriptor.count = int32_t(kLimitMaxWatts / 1 + 1);
            break;
        case kPptValue:
            descriptor.minimum = kValueMinimum;
            descriptor.step = kValueStep;
            descriptor.count = kValueMaxTenths / kValueStep + 1;
            break;
        default:
            break;
    }
}

// PL1 and PL2 are each accepted at the optimised limit, or at the firmware's default while the
// firmware setup does not fix that limit.
bool C_PPT_ITEM::PowerSavingFlag() {
    // Judges the limits in the registers, not the stored mode. The two are checked separately, so
    // with an optimised limit of 80 W, a default PL2 of 125 W and no PL2 override, PL1 at 80 W and
    // PL2 at 125 W still count as power saving.
    uint32_t pl1 = 0;
    uint32_t pl2 = 0;
    GetPowerLimits(&pl1, &pl2);
    Trace("PP1[W]:%d\n", pl1);
    Trace("PP2[W]:%d\n", pl2);
    const uint32_t pl1Override = ValueOf(kPl1Override);
    const uint32_t pl2Override = ValueOf(kPl2Override);
    const bool pl1Accepted =
        pl1 == ctdpOptimizeValue || (pl1Override == 0 && pl1 == CtdpPowerLimit1);
    const bool pl2Accepted =
        pl2 == ctdpOptimizeValue || (pl2Override == 0 && pl2 == CtdpPowerLimit2);
    return pl1Accepted && pl2Accepted;
}

void C_PPT_ITEM::GetItem(ItemStatus* status) {
    switch (descriptor.id) {
        case kPptCtrl:
            status->value = PowerSavingMode;
            break;
        case kPptLimit: {
            uint32_t pl1 = 0;
            uint32_t pl2 = 0;
            GetPowerLimits(&pl1, &pl2);
            // The item answers PL2 alone. After a non-zero set both limits were given the same
            // wattage, but the firmware defaults restored by 0 may differ.
            status->value = pl2;
            Trace("Get item PL2[W]:%d\n", pl2);
            break;
        }
        case kPptValue:
            ReadPackagePower(status);
            break;
        case kPptPsFlag:
            status->value = PowerSavingFlag() ? 1 : 0;
            break;
        default:
            // The base class sets the outcome for an unknown identifier; returning at once keeps
            // the OK below from overwriting it.
            C_ITEM::GetItem(status);
            return;
    }
    status->status = ITEM_STATUS_OK;
}

// Each item takes what its own descriptor offers ("PPT Limit[W]" 0 ... 4095 W); a value
// outside it is refused before the processor description or the limits are touched.
void C_PPT_ITEM::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_PPT_ITEM", descriptor, status->value);
        return;
    }
    switch (descriptor.id) {
        case kPptCtrl:
            SetPowerSavingMode(status);
            return;
        case kPptLimit: {
            // Written at once whatever the operation; 0 goes back to the firmware's defaults.
            if (status->value == 0 && !DefaultLimitsKnown()) {
                TraceDefaultsUnknown(CtdpPowerLimit1, CtdpPowerLimit2);
                status->status = ITEM_STATUS_FAILED;
                return;
            }
            const bool written = status->value == 0
                                     ? SetPowerLimits(&CtdpPowerLimit1, &CtdpPowerLimit2)
                                     : SetPowerLimits(&status->value, &status->value);
            if (!written) {
                Trace("C_PPT_ITEM::SetItem limits of item %08X not written\n", descriptor.id);
                status->status = ITEM_STATUS_FAILED;
                return;
            }
            break;
        }
        case kPptValue:
        case kPptPsFlag:
            break;
        default:
            C_ITEM::SetItem(status);
            return;
    }
    status->status = ITEM_STATUS_OK;
}

// The firmware's defaults that "PPT Limit[W]" 0 goes back to. A limit the processor description
// gave as 0 (or could not give) is unknown: writing 0 W would pin it at the processor's minimum.
bool C_PPT_ITEM::DefaultLimitsKnown() const {
    return CtdpPowerLimit1 != 0 && CtdpPowerLimit2 != 0;
}

// The limits of the new mode are written first and the mode is stored only once they are, so a
// stored mode always matches the limits the next load applies. Mode 0 without known defaults
// is the exception: the limits stay as they are, but mode 0 is stored, so the next load does not
// bring the optimised limit back.
void C_PPT_ITEM::SetPowerSavingMode(ItemStatus* status) {
    const uint8_t mode = uint8_t(status->value);
    if (mode == kModeOff && !DefaultLimitsKnown()) {
        TraceDefaultsUnknown(CtdpPowerLimit1, CtdpPowerLimit2);
        if (poweritems::Saved(kPowerSavingMode, kModeOff)) {
            PowerSavingMode = kModeOff;
        } else {
            Trace("C_PPT_ITEM::SetItem mode %d not stored\n", uint32_t(kModeOff));
        }
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // Mode 1 without an optimised limit has no limits to write.
    const bool writeLimits = mode == kModeOff || (mode == kModeOn && ctdpOptimizeValue != 0);
    if (writeLimits) {
        ItemStatus limit =
            poweritems::Record(mode == kModeOff ? 0 : ctdpOptimizeValue, status->operation);
        poweritems::SetThrough(kPptLimit, &limit);
        if (limit.status != ITEM_STATUS_OK) {
            Trace("C_PPT_ITEM::SetItem limits of mode %d not written, mode not stored\n",
                  uint32_t(mode));
            status->status = ITEM_STATUS_FAILED;
            return;
        }
    }
    if (!poweritems::Saved(kPowerSavingMode, mode)) {
        Trace("C_PPT_ITEM::SetItem mode %d not stored\n", uint32_t(mode));
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    PowerSavingMode = mode;
    status->status = ITEM_STATUS_OK;
}

// The processor offers only a running energy counter, so power is energy over time: the first
// reading samples the counter one second apart, later ones since the reading before.
void C_PPT_ITEM::ReadPackagePower(ItemStatus* status) {
    // The previous sample and the last power belong together, so one reading must finish before
    // another starts. A first reading holds the lock through its one-second sleep, and other
    // callers wait for it.
    OsLockGuard guard(readingLock);
    uint32_t delay = 0;
    uint32_t energy = 0;
    // Zero marks a missing sample. Should the counter or the tick count really be 0, the next
    // reading just measures over a fresh second.
    if (PrevData != 0 && PrevCount != 0) {
        Trace("PrevData:0x%x\n", uint32_t(PrevData));
        Trace("PrevCount:%d\n", PrevCount);
        uint64_t counter = 0;
        ReadMsr(powermsr::kPackageEnergyStatus, &counter);
        const uint32_t e = uint32_t(counter & powermsr::kEnergyCounterMask);
        Trace("Data:0x%x\n", e);
        const uint32_t now = GetTickCount();
        Trace("TickCount:%d\n", now);
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        delay = now - PrevCount;
        Trace("DelayTime:%d\n", delay);
        // Two readings within one tick would divide by zero below. The last power is repeated and
        // the old sample kept, so the next reading covers the whole interval.
        if (delay == 0) {
            status->value = uint32_t(lastPower);
            return;
        }
        // The 32-bit difference also survives one wrap of the energy counter.
        energy = e - uint32_t(PrevData);
        Trace("EnergyInterval:%d\n", energy);
        PrevCount = now;
        PrevData = e;
    } else {
        delay = kFirstReadingMs;
        uint64_t first = 0;
        ReadMsr(powermsr::kPackageEnergyStatus, &first);
        const uint32_t e1 = uint32_t(first & powermsr::kEnergyCounterMask);
        Trace("MsrValue1:0x%x\n", e1);
        Sleep(kFirstReadingMs);
        uint64_t second = 0;
        ReadMsr(powermsr::kPackageEnergyStatus, &second);
        const uint32_t e2 = uint32_t(second & powermsr::kEnergyCounterMask);
        Trace("MsrValue2:0x%x\n", e2);
        PrevCount = GetTickCount();
        PrevData = e2;
        energy = e2 - e1;
        Trace("EnergyInterval:%d\n", energy);
    }
    uint64_t units = 0;
    ReadMsr(powermsr::kPowerUnit, &units);
    const uint32_t esu = uint32_t(units >> powermsr::kEnergyUnitShift) & powermsr::kEnergyUnitMask;
    // A field of 0 gives no unit; from 16 on 2^ESU does not fit its 16 bits.
    const uint32_t unit = esu == 0 || esu >= kEnergyUnitBits ? 0 : 1u << esu;
    // The new sample is already stored, but lastPower keeps its earlier value.
    if (unit == 0) {
        status->value = 0;
        return;
    }
    Trace("PowerUnit:%d\n", unit);
    // Multiplying before dividing keeps the tenths, and 64 bits are needed because ten times a
    // large count exceeds 32. With an exponent of 14 the unit is 16384: 1064960 counts become
    // 10649600, then 650 tenths of a joule.
    const uint64_t e10 = uint64_t(energy) * kTenthsPerWatt;
    Trace("EnergyInterval2:%d\n", uint32_t(e10));
    const uint64_t tenths = e10 / unit;
    Trace("EnergyInterval3:%d\n", uint32_t(tenths));
    // The delay is non-zero on both paths. Those 650 tenths over 1000 ms give 650, or 65.0 W; over
    // 500 ms they give 1300, or 130.0 W.
    status->value = uint32_t(tenths * kMsPerSecond / delay);
    Trace("Get item PPT Value[W]:%d\n", status->value);
    lastPower = int32_t(status->value);
}
