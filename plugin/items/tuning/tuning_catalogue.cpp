// CPU tuning (group 0x03) and overclocking presets (group 0x09). The order is a dependency
// order: the internal variable items come first, the core-select items before the ratio items.
#include "plugin/framework/catalogue.h"
#include "plugin/framework/variable_items.h"
#include "plugin/items/tuning/clock_items.h"
#include "plugin/items/tuning/core_ratio_items.h"
#include "plugin/items/tuning/internal_voltage_items.h"
#include "plugin/items/tuning/preset_items.h"
#include "plugin/items/tuning/vr_voltage_items.h"

namespace {

// Describes the items of the CPU tuning and preset groups as constant tables, from which the two
// chains at the end are made. A link names an item class, the constants that class is built with,
// and either a bare id for an internal item or a descriptor with name, flags and index range.
// Values travel as indices into that range, so a descriptor decides both what a host may send and
// what an index stands for. Order within a table matters because an item can look up another while
// it is being constructed, as the L2 voltage item does with the efficient-core count.
constexpr const char* kNimboLabels[] = {"Auto",    "Manual", nullptr,
                                        "Profile", nullptr,  "Memory EPP"};

// The two numbers of a C_OCMR_ITEM are size and offset, so the saved performance ratio of slot n
// is one byte at 56 + n. A descriptor's minimum is a scaled number: the signed top byte is a power
// of ten for the low 24 bits, so 0xFF009C40 is 40000 * 0.1 = 4000.0. The step counts in the same
// scaled units: DRAM Voltage starts at 1000.00, moves by 5.00 and reaches 1800.00 at index 160,
// and its default index 40 is 1200.00. The internal voltage items give no range here because their
// constructor builds one for each entry.
constexpr Link kTuningLinks[] = {
    GroupHeader(0x03, 0),
    // Firmware's default performance ratios of slots 0-7 (the sixth id skips 0x0300FF18).
    Internal<C_OCMR_AP_ITEM, 1u, 2u>(0x0300FF13),
    Internal<C_OCMR_AP_ITEM, 1u, 3u>(0x0300FF14),
    Internal<C_OCMR_AP_ITEM, 1u, 4u>(0x0300FF15),
    Internal<C_OCMR_AP_ITEM, 1u, 5u>(0x0300FF16),
    Internal<C_OCMR_AP_ITEM, 1u, 6u>(0x0300FF17),
    Internal<C_OCMR_AP_ITEM, 1u, 7u>(0x0300FF19),
    Internal<C_OCMR_AP_ITEM, 1u, 8u>(0x0300FF1A),
    Internal<C_OCMR_AP_ITEM, 1u, 9u>(0x0300FF1B),
    Internal<C_OCMR_AP_ITEM, 1u, 0u>(0x0300FF20),  // performance-core count
    Internal<C_OCMR_AP_ITEM, 1u, 1u>(0x0300FF21),  // efficient-core count
    Internal<C_OCMR_AP_ITEM, 1u, 10u>(0x0300FF22),
    Internal<C_OCMR_AP_ITEM, 1u, 11u>(0x0300FF23),  // efficient-core base ratio
    Internal<C_OCMR_ITEM, 1u, 55u>(0x03FF0001),     // performance ratio mode
    Internal<C_OCMR_ITEM, 1u, 56u>(0x03FF0002),     // saved performance ratios, slots 0-7
    Internal<C_OCMR_ITEM, 1u, 57u>(0x03FF0003),
    Internal<C_OCMR_ITEM, 1u, 58u>(0x03FF0004),
    Internal<C_OCMR_ITEM, 1u, 59u>(0x03FF0005),
    Internal<C_OCMR_ITEM, 1u, 60u>(0x03FF0006),
    Internal<C_OCMR_ITEM, 1u, 61u>(0x03FF0007),
    Internal<C_OCMR_ITEM, 1u, 62u>(0x03FF0008),
    Internal<C_OCMR_ITEM, 1u, 63u>(0x03FF0009),
    Internal<C_OCMR_ITEM, 1u, 73u>(0x03FF0011),  // efficient ratio mode
    Internal<C_OCMR_ITEM, 1u, 74u>(0x03FF0012),  // saved efficient ratios, slots 0-7
    Internal<C_OCMR_ITEM, 1u, 75u>(0x03FF0013),
    Internal<C_OCMR_ITEM, 1u, 76u>(0x03FF0014),
    Internal<C_OCMR_ITEM, 1u, 77u>(0x03FF0015),
    Internal<C_OCMR_ITEM, 1u, 78u>(0x03FF0016),
    Internal<C_OCMR_ITEM, 1u, 79u>(0x03FF0017),
    Internal<C_OCMR_ITEM, 1u, 80u>(0x03FF0018),
    Internal<C_OCMR_ITEM, 1u, 81u>(0x03FF0019),
    Internal<C_OCMR_ITEM, 1u, 53u>(0x03FF0050),  // saved graphics ratio
    Internal<C_OCMR_ITEM, 1u, 354u>(0x03FF0090),
    Internal<C_OCMR_ITEM, 1u, 434u>(0x03FF0020),
    Internal<C_OCMR_ITEM, 1u, 348u>(0x03FF0062),
    Internal<C_OCMR_ITEM, 1u, 99u>(0x03FF0063),
    Internal<C_OCMR_ITEM, 1u, 97u>(0x03FF0064),
    Internal<C_OCMR_ITEM, 1u, 551u>(0x03FF0065),
    Internal<C_OCMR_ITEM, 1u, 1037u>(0x03FF0066),
    Internal<C_OCMR_ITEM, 1u, 1038u>(0x03FF0067),
    Internal<C_OCMR_ITEM, 1u, 1039u>(0x03FF0068),
    Internal<C_OCMR_ITEM, 1u, 46u>(0x03FF0069),
    Internal<C_OCMR_ITEM, 1u, 45u>(0x03FF006A),
    Internal<C_OCMR_ITEM, 1u, 343u>(0x03FF006B),
    Internal<C_OCMR_ITEM, 1u, 344u>(0x03FF006C),
    Internal<C_OCMR_ITEM, 2u, 1012u>(0x03FF006D),
    Internal<C_OCMR_ITEM, 2u, 1014u>(0x03FF006E),
    Internal<C_OCMR_ITEM, 1u, 1207u>(0x03FF006F),
    Internal<C_OCMR_ITEM, 1u, 1206u>(0x03FF0070),

    Public<C_OCMR_ITEM_BCLK, 4u, 1u>({.id = 0x03010011,
                                      .name = "BCLK Frequency",
                                      .flags = ITEM_FLAG_HIDDEN,
                                      .defaultValue = 6000,
                                      .minimum = 0xFF009C40,  // 4000.0
                                      .step = 10,
                                      .count = 49801}),
    Public<GT_RATIO_ITEM>({.id = 0x03010060,
                           .name = "CPU Graphics Frequency",
                           .flags = ITEM_FLAG_BIT27,
                           .minimum = 0x02000001,  // 100
                           .step = 1,
                           .count = 60}),
    Public<C_CORE_SELECT_ITEM>(
        {.id = 0x030600F0, .name = "Physical performance core select", .flags = ITEM_FLAG_HIDDEN}),
    Public<C_CORE_SELECT_ITEM>(
        {.id = 0x030600F5, .name = "Physical efficient core select", .flags = ITEM_FLAG_HIDDEN}),
    Public<C_TURBO_RATIO_ITEM>({.id = 0x030600F9,
                                .name = "Default Performance Core Ratio",
                                .flags = ITEM_FLAG_READ_ONLY,
                                .minimum = 8,
                                .step = 1,
                                .count = 76}),
    Public<C_TURBO_RATIO_ITEM>({.id = 0x03060013,
                                .name = "Performance Core Ratio",
                                .flags = ITEM_FLAG_HIDDEN,
                                .step = 1,
                                .count = 84}),
    Public<C_TURBO_RATIO_ITEM>({.id = 0x03060015,
                                .name = "Efficient Core Ratio",
                                .flags = ITEM_FLAG_HIDDEN,
                                .step = 1,
                                .count = 84}),
    Public<C_RING_RATIO_ITEM>(
        {.id = 0x030600FD, .name = "CPU Cache Ratio", .minimum = 8, .step = 1, .count = 76}),
    Public<C_AVX_OFFSET_ITEM>(
        {.id = 0x03060F0A, .name = "AVX Offset", .flags = ITEM_FLAG_BIT27, .step = 1, .count = 31}),
    Public<C_GROUP3_CPU_INTERNAL_VOLTAGE>(
        {.id = 0x030D0012, .name = "Global Core SVID Voltage", .flags = ITEM_FLAG_BIT27}),
    Public<C_GROUP3_CPU_INTERNAL_VOLTAGE>(
        {.id = 0x030D0022, .name = "CPU System Agent Voltage", .flags = ITEM_FLAG_BIT27}),
    Public<C_GROUP3_CPU_INTERNAL_VOLTAGE>(
        {.id = 0x030D0026, .name = "CPU L2 Voltage", .flags = ITEM_FLAG_BIT27}),
    Public<C_GROUP3_CPU_INTERNAL_VOLTAGE>(
        {.id = 0x030D0028, .name = "Cache SVID Voltage", .flags = ITEM_FLAG_BIT27}),
    Public<C_VRM_VOLTAGE, 1u, 354u, uint8_t(0x1D), uint8_t(0x1E), uint8_t(0x14)>(
        {.id = 0x03020027,
         .name = "Actual VRM Core Voltage",
         .flags = ITEM_FLAG_BIT27,
         .minimum = 60000,
         .step = 500,
         .count = 221}),
    Public<C_MISC_VOLTAGE, 2u, 422u, uint8_t(0x20), uint8_t(3)>({.id = 0x0302001B,
                                                                 .name = "DRAM Voltage",
                                                                 .flags = ITEM_FLAG_BIT27,
                                                                 .defaultValue = 40,
                                                                 .minimum = 0xFE0186A0,  // 1000.00
                                                                 .step = 500,
                                                                 .count = 161}),
    Public<C_MISC_VOLTAGE, 2u, 402u, uint8_t(0x20), uint8_t(1)>({.id = 0x03020034,
                                                                 .name = "CPU Input Voltage",
                                                                 .flags = ITEM_FLAG_BIT27,
                                                                 .defaultValue = 30,
                                                                 .minimum = 0xFE0249F0,  // 1500.00
                                                                 .step = 1000,
                                                                 .count = 61}),
    Public<C_GPIO_RAIL_VOLTAGE, 2u, 412u>({.id = 0x03020035,
                                           .name = "CPU 1.8V Small Rail",
                                           .flags = ITEM_FLAG_BIT27,
                                           .minimum = 0xFE02BF20,  // 1800.00
                                           .step = 10000,
                                           .count = 2}),
    Public<C_MISC_VOLTAGE, 2u, 414u, uint8_t(0x20), uint8_t(2)>({.id = 0x03020036,
                                                                 .name = "PLL Termination Voltage",
                                                                 .flags = ITEM_FLAG_BIT27,
                                                                 .defaultValue = 25,
                                                                 .minimum = 0xFE013880,  // 800.00
                                                                 .step = 1000,
                                                                 .count = 101}),
    Public<C_GPIO_RAIL_VOLTAGE, 2u, 541u>({.id = 0x03020037,
                                           .name = "PCH Core Voltage",
                                           .flags = ITEM_FLAG_BIT27,
                                           .minimum = 0xFE014050,  // 820.00
                                           .step = 10000,
                                           .count = 2}),
    Public<C_GPIO_RAIL_VOLTAGE, 2u, 539u>({.id = 0x03020038,
                                           .name = "PCH 1.05V Primary Voltage",
                                           .flags = ITEM_FLAG_BIT27,
                                           .minimum = 0xFE019A28,  // 1050.00
                                           .step = 10000,
                                           .count = 2}),
    Public<C_GPIO_RAIL_VOLTAGE, 2u, 543u>({.id = 0x03020039,
                                           .name = "PCH 1.8V Primary Voltage",
                                           .flags = ITEM_FLAG_BIT27,
                                           .minimum = 0xFE02BF20,  // 1800.00
                                           .step = 10000,
                                           .count = 2}),
    Public<C_VRM_VOLTAGE, 1u, 372u, uint8_t(0x39), uint8_t(0x3A), uint8_t(0x32)>(
        {.id = 0x03020061,
         .name = "CPU Graphics Voltage",
         .flags = ITEM_FLAG_BIT27,
         .minimum = 60000,
         .step = 500,
         .count = 221}),
};

// The ratio mode item has the same size and offset as internal item 0x03FF0001 in the tuning
// table, byte 55, so the two must be moved together. Its count of 4 gives indices 0 to 3. For the
// preset, count has to match the six entries of kNimboLabels. The null labels hold their places:
// indices 2 and 4 are refused by the item's SetItem, while 0, 1, 3 and 5 are accepted. Deleting a
// null would shift the labels after it, and an index already saved would then name a different
// preset.
constexpr Link kPresetLinks[] = {
    GroupHeader(0x09, 1),
    Public<C_RATIO_MODE_ITEM, 1u, 55u>({.id = 0x09060001,
                                        .name = "Customized ratio setting",
                                        .flags = ITEM_FLAG_HIDDEN,
                                        .count = 4}),
    Public<C_OC_PRESET_ITEM, 1u, 0u>(
        {.id = 0x09080000, .name = "Nimbo Overclocking", .count = 6, .options = kNimboLabels}),
};

}  // namespace

// constinit makes the compiler reject the chain if it would need code at startup, so other static
// initialisers can rely on it whatever the order in which files are initialised. The links
// therefore have to stay constant expressions. Work that needs the machine, such as reading an MSR
// or looking up another item, belongs in the item constructors. A new item that looks up another
// one goes after it in the table; the array takes its length from its initialiser, so no count
// needs changing here.
constinit const Chain kTuningChain = kTuningLinks;
// Kept apart from the tuning chain because a table opens with the header of its own group, 0x09
// here and 0x03 there. The arrays have static storage duration, so they last as long as the chains
// made from them. A const object at namespace scope has internal linkage unless an earlier
// declaration makes it extern, so such a declaration must stay visible above both definitions if
// other files are to link to them.
constinit const Chain kPresetChain = kPresetLinks;
