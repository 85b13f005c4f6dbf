// Voltage-regulator settings (group 0x0E), boot (0x10), watchdog (0x11), lighting (0x13).
#include "plugin/framework/catalogue.h"
#include "plugin/framework/variable_items.h"
#include "plugin/items/features/boot_items.h"
#include "plugin/items/features/lighting_items.h"
#include "plugin/items/features/vr_setting_items.h"
#include "plugin/items/features/watchdog_item.h"

namespace {

// Each label list has as many entries as the `count` of the rows that use it; the two are written
// separately, so change them together.
constexpr const char* kFastBootLabels[] = {"Disabled", "Auto"};
constexpr const char* kAfterG3Labels[] = {"Normal Boot", "Fast Boot"};
constexpr const char* kLoadLineLabels[] = {"Level 1", "Level 2", "Level 3", "Level 4",
                                           "Level 5", "Level 6", "Level 7"};
constexpr const char* kPowerPhaseLabels[] = {"Standard", "Extreme"};

// The regulator settings keep the user's choice one-based in the overclocking variable.
template <uint32_t Offset>
constexpr Link VrSetting(const ItemDescriptor& d) {
    // The arguments reach the constructor as size, offset, variable name, GUID and `oneBased`.
    // With `oneBased` true a stored 3 loads as index 2, "Level 3", while 0 and 1 both load as
    // index 0.
    return Public<C_VR_SETTING_ITEM, 1u, Offset, variables::kOcmr.text, &variables::kOcmrGuid,
                  true>(d);
}

// One class serves these rows and picks its registers by identifier. Its set treats an identifier
// other than the power phase as a load-line, and one other than the core load-line writes the
// graphics register, so a new row needs its own branch there.
constexpr Link kVrSettingsLinks[] = {
    GroupHeader(0x0E, 3),
    VrSetting<1207>({.id = vrsettings::kCoreLoadLineId,
                     .name = "CPU Load-line Calibration",
                     .count = 7,
                     .options = kLoadLineLabels}),
    VrSetting<1216>({.id = vrsettings::kPowerPhaseId,
                     .name = "CPU Power Phase Control",
                     .count = 2,
                     .options = kPowerPhaseLabels}),
    // Internal without integrated graphics.
    VrSetting<1220>({.id = vrsettings::kGraphicsLoadLineId,
                     .name = "CPU Graphics Load-line Calibration",
                     .count = 7,
                     .options = kLoadLineLabels}),
};

// The enter-setup row passes no size or offset because its class addresses "OsIndications" itself.
constexpr Link kBootLinks[] = {
    GroupHeader(0x10, 0),
    Public<C_ENTER_SETUP_ITEM>(
        {.id = 0x10070002, .name = "Enter Bios Setting", .step = 1, .count = 2}),
    Public<C_SETUP_ITEM, 1u, 2u>(
        {.id = 0x10080003, .name = "Fast Boot", .count = 2, .options = kFastBootLabels}),
    Public<C_SETUP_ITEM, 1u, 3371u>(
        {.id = 0x10080004, .name = "Boot mode afer G3", .count = 2, .options = kAfterG3Labels}),
};

constexpr Link kWatchdogLinks[] = {
    GroupHeader(0x11, 0),
    Public<C_WATCHDOG_ITEM>(
        {.id = 0x11060007, .name = "Watch Dog Timer", .flags = ITEM_FLAG_BIT27}),
};

constexpr ItemDescriptor LightingRow(uint32_t id, const char* name) {
    return {.id = id, .name = name, .defaultValue = 1, .step = 1, .count = 2};
}

// The switch constructor looks up the GLIM WDL item and keeps its value, so that item must exist
// before the switches are built. If the lookup finds nothing, `glimAtLoad` stays 0 and the S0
// switch accepts sets.
constexpr Link kLightingLinks[] = {
    Public<C_LED_SETTING_ITEM, 1u, 3u>(LightingRow(lighting::kGlimWdlId, "GLIM WDL")),
    Public<C_LED_SWITCH_ITEM, 1u, 4u>(LightingRow(lighting::kS0SwitchId, "RGB LED S0 Switch")),
    Public<C_LED_SWITCH_ITEM, 1u, 5u>(LightingRow(lighting::kS5SwitchId, "RGB LED S5 Switch")),
};

}  // namespace

// `constinit` rejects a chain that needs code at start-up, so each is ready before dynamic
// initialisers run.
constinit const Chain kVrSettingsChain = kVrSettingsLinks;
constinit const Chain kBootChain = kBootLinks;
constinit const Chain kWatchdogChain = kWatchdogLinks;
constinit const Chain kLightingChain = kLightingLinks;
