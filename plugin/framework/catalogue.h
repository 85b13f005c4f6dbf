// The chains of the catalogue, each defined beside its items.
#pragma once
#include "plugin/framework/chain.h"

extern const Chain kMetaChain;        // 1: meta items
extern const Chain kTuningChain;      // 2: CPU tuning
extern const Chain kFanControlChain;  // 3: fan control
extern const Chain kMonitoringChain;  // 5: temperatures, fan speeds, voltages
extern const Chain kPresetChain;      // 6: overclocking presets
extern const Chain kPowerChain;       // 7: power and platform settings
extern const Chain kVrSettingsChain;  // 8: voltage-regulator settings
extern const Chain kBootChain;        // 9: boot behaviour
extern const Chain kWatchdogChain;    // 10: watchdog
extern const Chain kLightingChain;    // 11: lighting
