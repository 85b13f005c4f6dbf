/*
 * Maps a variable's name to a table of named byte ranges in its contents. Each table gives a
 * field's offset and width in bytes, kLayouts ties variable names to tables, and
 * KnownVariableFields searches kLayouts from the top. Everything is constexpr with static storage,
 * so a returned span stays valid for the whole run.
 */
#include "sim/vboard/variable_fields.h"

#include <array>

namespace vboard {
namespace {

constexpr VariableField kSetupFields[] = {
    {"FastBoot", 2, 1},
    {"BootModeAfterG3", 3371, 1},
};

constexpr VariableField kPchSetupFields[] = {
    {"HotPlug1", 83, 1}, {"HotPlug2", 84, 1}, {"HotPlug3", 85, 1},
    {"HotPlug4", 86, 1}, {"HotPlug5", 87, 1}, {"HotPlug6", 88, 1},
};

// Two 16-bit values at bytes 1029-1030 and 1033-1034; the two bytes between them have no name
// here.
constexpr VariableField kOcmrFields[] = {
    {"Pl1Override", 1029, 2},
    {"Pl2Override", 1033, 2},
};

// The processor description the firmware publishes for the tuning and power items.
constexpr VariableField kOcmrApFields[] = {
    {"PerformanceCoreCount", 0, 1},    {"EfficientCoreCount", 1, 1},
    {"DefaultRatio0", 2, 1},           {"DefaultRatio1", 3, 1},
    {"DefaultRatio2", 4, 1},           {"DefaultRatio3", 5, 1},
    {"DefaultRatio4", 6, 1},           {"DefaultRatio5", 7, 1},
    {"DefaultRatio6", 8, 1},           {"DefaultRatio7", 9, 1},
    {"EfficientCoreRatio", 11, 1},     {"CtdpPowerLimit1", 12, 2},
    {"CtdpPowerLimit2", 14, 2},        {"CpuGeneration", 16, 1},
    {"NumberOfSupportedCores", 17, 1}, {"NumberOfSupportedAtomCores", 18, 1},
    {"PowerSavingMode", 19, 1},        {"IsRplRefresh", 20, 1},
};

constexpr VariableField kLedFields[] = {
    {"LightingSetting", 3, 1},
    {"S0Switch", 4, 1},
    {"S5Switch", 5, 1},
};

constexpr VariableField kTempLimitFields[] = {
    {"CpuTempMaxLimit", 0, 1},
};

constexpr VariableField kOsIndicationsFields[] = {
    {"OsIndications", 0, 8},
};

// Holds views only, so a table named here must have static storage.
struct Layout {
    std::string_view variable;
    std::span<const VariableField> fields;
};

// A table is reachable only through a row here. The first match wins, so a second row with the
// same name would never be used.
constexpr std::array kLayouts = {
    Layout{"Setup", kSetupFields},
    Layout{"PchSetup", kPchSetupFields},
    Layout{"VARSTORE_OCMR_SETTINGS_NAME", kOcmrFields},
    Layout{"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", kOcmrApFields},
    Layout{"SetupLedData", kLedFields},
    Layout{"CpuTempMaxLimit", kTempLimitFields},
    Layout{"OsIndications", kOsIndicationsFields},
};

}  // namespace

std::span<const VariableField> KnownVariableFields(std::string_view name) {
    for (const Layout& layout : kLayouts) {
        if (layout.variable == name) {
            return layout.fields;
        }
    }
    // The match is exact and case-sensitive.
    return {};
}

}  // namespace vboard
