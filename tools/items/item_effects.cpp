#include "tools/items/item_effects.h"

#include <array>

#include <fmt/format.h>

#include "tools/items/fan_switches.h"
#include "tools/items/item_text.h"

namespace knobs {
namespace {

using Json = nlohmann::ordered_json;

// Effects by operation 0, SAVE, APPLY, SAVE+APPLY.
constexpr std::array<Effects, 4> Always(Effects effects) {
    return {effects, effects, effects, effects};
}
// Cached firmware-variable settings: only ITEM_OPERATION_SAVE stores the value.
constexpr std::array<Effects, 4> kSaveOnly = {0, kEffectSaved, 0, kEffectSaved};
// Rails that store with SAVE and drive the hardware with APPLY, each on its own bit.
constexpr std::array<Effects, 4> kSaveAndApply = {0, kEffectSaved, kEffectApplied,
                                                  kEffectApplied | kEffectSaved};
// Regulator rails: only ITEM_OPERATION_APPLY writes the controller; SAVE is not looked at.
constexpr std::array<Effects, 4> kApplyOnly = {0, 0, kEffectApplied, kEffectApplied};
// Turbo ratios: staged for the processor (APPLY) or for the saved ratios (SAVE alone).
constexpr std::array<Effects, 4> kStaged = {0, kEffectStaged, kEffectStaged, kEffectStaged};
// The graphics ratio goes to the processor on every set and is saved with SAVE.
constexpr std::array<Effects, 4> kAppliedSavedWithSave = {
    kEffectApplied, kEffectApplied | kEffectSaved, kEffectApplied, kEffectApplied | kEffectSaved};

constexpr uint32_t kPptCtrlId = 0x0B060080;  // power saving mode, 1 = on
constexpr uint32_t kGlimWdlId = 0x13060056;  // 1 = the firmware locks the S0 LED switch

// Items whose set answers ITEM_STATUS_NOT_SUPPORTED (meta items, group headers, sensors, the
// fan drive-mode detectors) are not listed: their status already says what happened.
const EffectRow kRows[] = {
    {0x03010011, "BCLK Frequency", Always(kEffectIgnored)},
    {0x03010060, "CPU Graphics Frequency", kAppliedSavedWithSave},
    {0x030600F0, "Physical performance core select", Always(kEffectCached)},
    {0x030600F5, "Physical efficient core select", Always(kEffectCached)},
    {0x030600F9, "Default Performance Core Ratio", Always(kEffectIgnored)},
    {0x03060013, "Performance Core Ratio", kStaged},
    {0x03060015, "Efficient Core Ratio", kStaged},
    {0x030600FD, "CPU Cache Ratio", Always(kEffectApplied)},
    {0x03060F0A, "AVX Offset", Always(kEffectApplied)},
    {0x030D0012, "Global Core SVID Voltage", Always(kEffectApplied)},
    {0x030D0022, "CPU System Agent Voltage", Always(kEffectApplied)},
    {0x030D0026, "CPU L2 Voltage", Always(kEffectApplied)},
    {0x030D0028, "Cache SVID Voltage", Always(kEffectApplied)},
    {0x03020027, "Actual VRM Core Voltage", kApplyOnly},
    {0x0302001B, "DRAM Voltage", kSaveAndApply},
    {0x03020034, "CPU Input Voltage", kSaveAndApply},
    {0x03020035, "CPU 1.8V Small Rail", kSaveAndApply},
    {0x03020036, "PLL Termination Voltage", kSaveAndApply},
    {0x03020037, "PCH Core Voltage", kSaveAndApply},
    {0x03020038, "PCH 1.05V Primary Voltage", kSaveAndApply},
    {0x03020039, "PCH 1.8V Primary Voltage", kSaveAndApply},
    {0x03020061, "CPU Graphics Voltage", kApplyOnly},
    {0x04070010, "CPU Fan", kSaveOnly},
    {0x04070070, "SYS Fan", kSaveOnly},
    {0x04070060, "AUX1 Fan", kSaveOnly},
    {0x040D007D, "SYS Fan Low Speed Control Switch", Always(kEffectApplied)},
    {0x040D006D, "AUX1 Fan Low Speed Control Switch", Always(kEffectApplied)},
    {0x04060022, "SIO Fan Source", Always(kEffectApplied)},
    {0x040D002B, "WISP Multi Source Switch", Always(kEffectApplied)},
    {0x0406002C, "GPU Temperature", Always(kEffectCached)},
    {0x09060001, "Customized ratio setting", kSaveOnly},
    {0x09080000, "Nimbo Overclocking", kSaveOnly},
    {0x0B060001, "System Performance", Always(kEffectCached)},
    {0x0B070060, "Intel(R) SpeedStep(tm)", kSaveOnly},
    {0x0B070061, "CPU C states", kSaveOnly},
    {0x0B070062, "Package C State Limit", kSaveOnly},
    {0x0B070063, "PCI Express Native Power Management", kSaveOnly},
    {0x0B070064, "Native ASPM", kSaveOnly},
    {0x0B070065, "DMI Link ASPM Control", kSaveOnly},
    {0x0B070066, "ASPM", kSaveOnly},
    {0x0B070067, "DMI ASPM", kSaveOnly},
    {0x0B070068, "DMI Gen3 ASPM", kSaveOnly},
    {0x0B070069, "PEG - ASPM", kSaveOnly},
    {0x0B070070, "Hot Plug 1", kSaveOnly},
    {0x0B070071, "Hot Plug 2", kSaveOnly},
    {0x0B070072, "Hot Plug 3", kSaveOnly},
    {0x0B070073, "Hot Plug 4", kSaveOnly},
    {0x0B070074, "Hot Plug 5", kSaveOnly},
    {0x0B070075, "Hot Plug 6", kSaveOnly},
    // The preset is stored whatever the operation says.
    {0x0B060055, "Set Power Save C-state", Always(kEffectSaved)},
    // The mode is stored, and the limits follow it at once.
    {0x0B060080, "PPT Ctrl", Always(kEffectSaved | kEffectApplied)},
    // Written to the processor at once; with power saving on, the next load writes the
    // optimised limit over it.
    {0x0B060081, "PPT Limit[W]", Always(kEffectApplied), kPptCtrlId, 1,
     kEffectApplied | kEffectReplaced},
    {0x0B060082, "PPT Value[W]", Always(kEffectIgnored)},
    {0x0B060083, "PPT PS Flag", Always(kEffectIgnored)},
    {0x0E080020, "CPU Load-line Calibration", Always(kEffectApplied)},
    {0x0E080026, "CPU Power Phase Control", Always(kEffectApplied)},
    {0x0E08002A, "CPU Graphics Load-line Calibration", Always(kEffectApplied)},
    // 1 requests the setup screen at the next start and 0 withdraws the request, through a
    // firmware variable (a 0 with no request pending writes nothing).
    {0x10070002, "Enter Bios Setting", Always(kEffectSaved)},
    {0x10080003, "Fast Boot", kSaveOnly},
    {0x10080004, "Boot mode afer G3", kSaveOnly},
    {0x11060007, "Watch Dog Timer", Always(kEffectApplied)},
    {0x13060056, "GLIM WDL", Always(kEffectIgnored)},
    // While "GLIM WDL" owns it, the switch answers ITEM_STATUS_FAILED and no effect is told.
    {0x13060040, "RGB LED S0 Switch", Always(kEffectSaved)},
    {0x13060044, "RGB LED S5 Switch", Always(kEffectSaved)},
};

const struct {
    Effects bit;
    const char* name;
    const char* words;
} kEffectNames[] = {
    {kEffectApplied, "applied", "applied now"},
    {kEffectSaved, "saved", "saved for the next boot"},
    {kEffectCached, "cached", "cached in this process only"},
    {kEffectIgnored, "ignored", "ignored by this item"},
    {kEffectStaged, "staged", "staged until a commit"},
    {kEffectReplaced, "replaced", "replaced at load by another setting"},
};

// A block item's get answers `value` beside its words (the fan switches' PWM/DC mode).
bool SameReading(const ItemAnswer& a, const ItemAnswer& b) {
    return a.value == b.value && a.words == b.words;
}

// "; reads back DC (raw 0, was PWM)" for the fan switches, whose value is a mode.
std::string ModeReadBack(const ItemInfo& item, const std::string& word, const SetOutcome& outcome) {
    const ItemAnswer& back = *outcome.readBack;
    std::string text = fmt::format("; reads back {} (raw {}", word, int32_t(back.value));
    if (outcome.before) {
        const auto was = FanModeWord(item.id, outcome.before->value);
        text += outcome.before->value == back.value ? ", unchanged" : ", was " + *was;
    }
    return text + ")";
}

}  // namespace

std::span<const EffectRow> EffectRows() {
    return kRows;
}

std::optional<EffectRow> FindEffectRow(uint32_t id) {
    for (const EffectRow& row : kRows) {
        if (row.id == id) {
            return row;
        }
    }
    return std::nullopt;
}

std::string EffectWords(Effects effects) {
    std::string words;
    for (const auto& entry : kEffectNames) {
        if (effects & entry.bit) {
            words += (words.empty() ? "" : ", ") + std::string(entry.words);
        }
    }
    return words.empty() ? "nothing visible changed" : words;
}

std::vector<std::string> EffectNames(Effects effects) {
    std::vector<std::string> names;
    for (const auto& entry : kEffectNames) {
        if (effects & entry.bit) {
            names.emplace_back(entry.name);
        }
    }
    return names;
}

std::optional<Effects> EffectsOf(uint32_t id, uint32_t operation,
                                 std::optional<uint32_t> condition) {
    const auto row = FindEffectRow(id);
    if (!row) {
        return std::nullopt;
    }
    if (row->whenId != 0 && condition && *condition == row->whenValue) {
        return row->instead;
    }
    return row->byOperation[operation & 3];
}

bool ChangedVisibly(const SetOutcome& outcome) {
    if (outcome.effects) {
        const Effects effects = *outcome.effects;
        if (effects == 0 || (effects & (kEffectIgnored | kEffectStaged))) {
            return false;
        }
    }
    if (outcome.before && outcome.readBack) {
        return !SameReading(*outcome.before, *outcome.readBack) || outcome.notReadBack.has_value();
    }
    // Not readable: the table's word is all there is.
    return true;
}

Json EffectJson(const ItemInfo& item, const SetOutcome& outcome) {
    Json json;
    if (outcome.effects) {
        json["text"] = EffectWords(*outcome.effects);
        json["names"] = EffectNames(*outcome.effects);
    } else {
        json["text"] = nullptr;
        json["names"] = nullptr;
    }
    json["visibleChange"] = outcome.visibleChange;
    if (outcome.readBack) {
        const ItemAnswer& back = *outcome.readBack;
        Json read = {{"status", back.status}, {"value", int32_t(back.value)}};
        if (back.words) {
            read["words"] = *back.words;
        } else {
            read["text"] = ValueText(item, back.value);
        }
        if (const auto mode = FanModeWord(item.id, back.value)) {
            read["fanMode"] = *mode;
        }
        json["readBack"] = read;
    } else {
        json["readBack"] = nullptr;
    }
    json["notReadBack"] = outcome.notReadBack ? Json(*outcome.notReadBack) : Json(nullptr);
    return json;
}

std::string EffectText(const ItemInfo& item, const SetOutcome& outcome) {
    std::string text = "  effect: ";
    text += outcome.effects ? EffectWords(*outcome.effects) : "not known for this item";
    if (outcome.readBack) {
        if (const auto mode = FanModeWord(item.id, outcome.readBack->value)) {
            text += ModeReadBack(item, *mode, outcome);
        } else if (outcome.readBack->words) {
            text += outcome.visibleChange ? "; reads back changed" : "; reads back unchanged";
        } else {
            text += "; reads back " + ValueText(item, outcome.readBack->value);
        }
    } else {
        text += "; cannot be read back";
    }
    if (outcome.notReadBack) {
        text += "; " + *outcome.notReadBack + " cannot be read back";
    }
    if (!outcome.visibleChange && outcome.effects && *outcome.effects != 0) {
        text += "; nothing visible changed";
    }
    return text + "\n";
}

}  // namespace knobs
