// Power and platform settings (group 0x0B). The internal rows of the processor description
// come before the package-power items, whose constructors read them.
#include "plugin/framework/catalogue.h"
#include "plugin/framework/variable_items.h"
#include "plugin/items/power/power_ids.h"
#include "plugin/items/power/power_preset_items.h"
#include "plugin/items/power/ppt_items.h"

namespace {

using namespace powerid;

// Fills in just the identifier and the name; the other descriptor fields keep their defaults, so a
// row that needs flags, a step or a count spells out its descriptor instead. Being constexpr, it
// can be used inside the constant table below.
constexpr ItemDescriptor Setting(uint32_t id, const char* name) {
    return {.id = id, .name = name};
}

// Row order matters for the package-power items. Their constructors fetch the processor
// description with ValueOf, which answers 0 for an item that is not built yet. If the row of
// kCpuGeneration came after them, the generation would read 0, GetCtdpOptimizeValue would return
// without a table lookup, and no optimised limit would be found. The turbo profile and the
// power-saving preset look up their target items during a get or set, not while being constructed,
// so their place among the rows is less critical.
constexpr Link kPowerLinks[] = {
    GroupHeader(0x0B, 3), Internal<C_OCMR_ITEM, 1u, 50u>(kTurboProfileByte),
    Internal<C_OCMR_ITEM, 1u, 51u>(kTurboProfileInverse),
    Public<C_SYSTEM_PERFORMANCE_ITEM>(
        {.id = 0x0B060001, .name = "System Performance", .flags = ITEM_FLAG_BIT27}),
    Public<C_TURBO_PROFILE>({.id = 0x0B060024, .name = "Set Turbo Profile", .step = 1, .count = 3}),
    Public<C_CPU_SETUP_ITEM, 1u, 10u>(Setting(kSpeedStep, "Intel(R) SpeedStep(tm)")),
    Public<C_CPU_SETUP_ITEM, 1u, 21u>(Setting(kCStates, "CPU C states")),
    Public<C_CPU_SETUP_ITEM, 1u, 76u>(Setting(kPackageCStateLimit, "Package C State Limit")),
    Public<C_SETUP_ITEM, 1u, 83u>(
        Setting(kPcieNativePowerManagement, "PCI Express Native Power Management")),
    Public<C_SETUP_ITEM, 1u, 84u>(Setting(kNativeAspm, "Native ASPM")),
    Public<C_PCH_SETUP_ITEM, 1u, 1304u>(Setting(kDmiLinkAspm, "DMI Link ASPM Control")),
    Public<C_PCH_SETUP_ITEM, 1u, 284u>(Setting(kAspm, "ASPM")),
    Public<C_SA_SETUP_ITEM, 1u, 174u>(Setting(kDmiAspm, "DMI ASPM")),
    Public<C_SA_SETUP_ITEM, 1u, 173u>(Setting(kDmiGen3Aspm, "DMI Gen3 ASPM")),
    Public<C_SA_SETUP_ITEM, 1u, 891u>(Setting(kPegAspm, "PEG - ASPM")),
    Public<C_PCH_SETUP_ITEM, 1u, 83u>(Setting(kHotPlug1, "Hot Plug 1")),
    Public<C_PCH_SETUP_ITEM, 1u, 84u>(Setting(kHotPlug2, "Hot Plug 2")),
    Public<C_PCH_SETUP_ITEM, 1u, 85u>(Setting(kHotPlug3, "Hot Plug 3")),
    Public<C_PCH_SETUP_ITEM, 1u, 86u>(Setting(kHotPlug4, "Hot Plug 4")),
    Public<C_PCH_SETUP_ITEM, 1u, 87u>(Setting(kHotPlug5, "Hot Plug 5")),
    Public<C_PCH_SETUP_ITEM, 1u, 88u>(Setting(kHotPlug6, "Hot Plug 6")),
    Public<C_POWER_SAVE_C_STATE>(
        {.id = 0x0B060055, .name = "Set Power Save C-state", .flags = ITEM_FLAG_BIT27}),
    Internal<C_OCMR_ITEM, 2u, 1033u>(kPl2Override),
    Internal<C_OCMR_AP_ITEM, 2u, 14u>(kCtdpPowerLimit2),
    Internal<C_OCMR_AP_ITEM, 1u, 16u>(kCpuGeneration),
    Internal<C_OCMR_AP_ITEM, 1u, 17u>(kNumberOfSupportedCores),
    Internal<C_OCMR_AP_ITEM, 1u, 18u>(kNumberOfSupportedAtomCores),
    Internal<C_OCMR_ITEM, 2u, 1029u>(kPl1Override),
    Internal<C_OCMR_AP_ITEM, 2u, 12u>(kCtdpPowerLimit1),
    Internal<C_OCMR_AP_ITEM, 1u, 19u>(kPowerSavingMode),
    Internal<C_OCMR_AP_ITEM, 1u, 20u>(kIsRplRefresh),
    // The constructors set the ranges of "PPT Limit[W]" (0 ... 4095 W) and "PPT Value[W]"
    // (tenths of a watt).
    Public<C_PPT_ITEM>(
        {.id = kPptCtrl, .name = "PPT Ctrl", .flags = ITEM_FLAG_BIT27, .step = 1, .count = 2}),
    Public<C_PPT_ITEM>({.id = kPptLimit, .name = "PPT Limit[W]", .flags = ITEM_FLAG_BIT27}),
    Public<C_PPT_ITEM>({.id = kPptValue, .name = "PPT Value[W]"}),
    Public<C_PPT_ITEM>({.id = kPptPsFlag, .name = "PPT PS Flag", .step = 1, .count = 2}),
    Internal<C_CPU_SETUP_ITEM, 1u, 898u>(0x0B24FF8D),  // no item reads it
    Internal<C_SA_SETUP_ITEM, 1u, 630u>(0x0B24FF8E),   // no item reads it
};

}  // namespace

// constinit makes the compiler reject a chain that needs run-time initialisation. The chain is
// therefore ready before dynamic initialisers of other translation units run, and a new row has to
// stay a constant expression.
constinit const Chain kPowerChain = kPowerLinks;
