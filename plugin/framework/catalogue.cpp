// Registration order of the chains. Chains 4 and 12 hold no items. Addresses, not copies, so
// the table is constant-initialised before the load-time entry point runs.
#include "plugin/framework/catalogue.h"

constinit const Chain* const kChains[kChainCount] = {
    &kMetaChain,       &kTuningChain,   &kFanControlChain, nullptr,
    &kMonitoringChain, &kPresetChain,   &kPowerChain,      &kVrSettingsChain,
    &kBootChain,       &kWatchdogChain, &kLightingChain,   nullptr,
};
