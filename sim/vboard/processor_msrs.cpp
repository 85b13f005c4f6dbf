// Write rules of the ratio registers: what the processor keeps of a write and what it drops.
#include "sim/vboard/processor_msrs.h"

#include <vector>

namespace vboard {

ProcessorMsrs::ProcessorMsrs(MsrFile& msrs, bool efficientCores) : efficientCores_(efficientCores) {
    std::vector<uint32_t> limits = {kMsrTurboRatioLimit};
    if (efficientCores) {
        limits.push_back(kMsrSecondaryTurboRatioLimit);
    }
    for (uint32_t index : limits) {
        values_[index] = msrs.Read(index);
    }
    values_[kMsrPlatformInfo] = msrs.Read(kMsrPlatformInfo);
    // Only the two ratio fields of the ring register are implemented; the rest reads 0.
    values_[kMsrUncoreRatioLimit] = msrs.Read(kMsrUncoreRatioLimit) & kUncoreRatioFields;

    // The platform information register is read-only: a write is dropped.
    msrs.Attach(kMsrPlatformInfo, {[this] { return values_[kMsrPlatformInfo]; }, [](uint64_t) {}});
    // The turbo ratio limits take writes only while the platform information register says
    // they are programmable; otherwise the fused limits stay.
    for (uint32_t index : limits) {
        msrs.Attach(index, {[this, index] { return values_[index]; },
                            [this, index](uint64_t value) {
                                if (RatioLimitsProgrammable()) {
                                    values_[index] = value;
                                }
                            }});
    }
    msrs.Attach(
        kMsrUncoreRatioLimit,
        {[this] { return values_[kMsrUncoreRatioLimit]; },
         [this](uint64_t value) { values_[kMsrUncoreRatioLimit] = value & kUncoreRatioFields; }});
}

bool ProcessorMsrs::RatioLimitsProgrammable() const {
    return (values_.at(kMsrPlatformInfo) & kPlatformInfoProgrammableRatioLimits) != 0;
}

bool ProcessorMsrs::Implemented(uint32_t index) const {
    return index != kMsrSecondaryTurboRatioLimit || efficientCores_;
}

bool ProcessorMsrs::SideWrite(uint32_t index, uint64_t value) {
    auto it = values_.find(index);
    if (it == values_.end()) {
        return false;
    }
    it->second = index == kMsrUncoreRatioLimit ? value & kUncoreRatioFields : value;
    return true;
}

}  // namespace vboard
