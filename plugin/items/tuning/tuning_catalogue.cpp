// CPU tuning (group 0x03) and overclocking presets (group 0x09).
#include "plugin/framework/catalogue.h"

namespace {

constexpr Link kTuningLinks[] = {
    GroupHeader(0x03, 0),
};

constexpr Link kPresetLinks[] = {
    GroupHeader(0x09, 1),
};

}  // namespace

constinit const Chain kTuningChain = kTuningLinks;
constinit const Chain kPresetChain = kPresetLinks;
