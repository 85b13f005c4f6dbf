// The processor's model-specific registers that the tuning items read and write: numbers,
// fields, and the model of the ones whose write behaviour the processor restricts.
#pragma once
#include <cstdint>
#include <map>

#include "sim/vboard/msr_file.h"

namespace vboard {

constexpr uint32_t kMsrPlatformInfo = 0xCE;
constexpr uint32_t kMsrOcMailbox = 0x150;
constexpr uint32_t kMsrFlexRatio = 0x194;
constexpr uint32_t kMsrMiscEnable = 0x1A0;
constexpr uint32_t kMsrTurboRatioLimit = 0x1AD;  // performance cores, one ratio per byte
constexpr uint32_t kMsrUncoreRatioLimit = 0x620;
constexpr uint32_t kMsrSecondaryTurboRatioLimit = 0x650;  // efficient cores, one ratio per byte

// MSR 0xCE.
constexpr unsigned kPlatformInfoMaxNonTurboShift = 8;  // bits 8-15
constexpr uint64_t kPlatformInfoProgrammableRatioLimits = 1ull << 28;
// MSR 0x194.
constexpr unsigned kFlexRatioShift = 8;    // bits 8-15
constexpr unsigned kFlexOcBinsShift = 17;  // bits 17-19: overclocking bins
constexpr uint64_t kFlexOcBinsMask = 0x7;
constexpr uint64_t kFlexOcBinsUnlimited = 0x7;
constexpr uint64_t kFlexOcLock = 1ull << 20;
// MSR 0x1A0.
constexpr uint64_t kMiscEnableTurboDisable = 1ull << 38;
// MSR 0x620: bits 0-6 highest ring ratio, bits 8-14 lowest.
constexpr uint64_t kUncoreMaxRatioMask = 0x7F;
constexpr unsigned kUncoreMinRatioShift = 8;
constexpr uint64_t kUncoreRatioFields = kUncoreMaxRatioMask | kUncoreMaxRatioMask
                                                                  << kUncoreMinRatioShift;

// Registers 0xCE, 0x1AD, 0x620 and 0x650. Their values come from the MSR file's stored values
// at attach time and live here afterwards; 0x194 and 0x1A0 stay plain stored registers.
class ProcessorMsrs {
public:
    // Without efficient cores the processor does not implement MSR 0x650.
    ProcessorMsrs(MsrFile& msrs, bool efficientCores);

    // False for a register the processor does not implement: an access faults.
    bool Implemented(uint32_t index) const;
    // A side-door write: read-only registers and fields take the value as given.
    bool SideWrite(uint32_t index, uint64_t value);
    // Current values of the registers modelled here, for saving the board.
    const std::map<uint32_t, uint64_t>& Values() const { return values_; }

private:
    bool RatioLimitsProgrammable() const;

    std::map<uint32_t, uint64_t> values_;
    bool efficientCores_;
};

}  // namespace vboard
