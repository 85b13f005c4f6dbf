// What a set does on each writable item, by the operation bits it was sent with. The plug-in
// answers ITEM_STATUS_OK whatever became of a value; this table says where the value went,
// and the read-back after the set shows whether anything visible changed.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/items/item_info.h"

namespace knobs {

// Bits of an effect set; several can hold at once ("applied now, saved for the next boot").
enum EffectBit : uint32_t {
    kEffectApplied = 1u << 0,   // the hardware took it now
    kEffectSaved = 1u << 1,     // a firmware variable holds it for the next boot
    kEffectCached = 1u << 2,    // the plug-in keeps it in this process only
    kEffectIgnored = 1u << 3,   // the item answers OK and does nothing with it
    kEffectStaged = 1u << 4,    // held until a commit set
    kEffectReplaced = 1u << 5,  // another setting replaces it when the plug-in loads again
};
using Effects = uint32_t;  // 0: nothing at all happens with these operation bits

struct EffectRow {
    uint32_t id;
    const char* name;  // checked against the loaded plug-in
    // Indexed by operation: 0, ITEM_OPERATION_SAVE, ITEM_OPERATION_APPLY, both.
    std::array<Effects, 4> byOperation;
    // When the item `whenId` reads `whenValue` before the set, `instead` holds for every
    // operation (a power limit while power saving is on, an LED switch the firmware locks).
    uint32_t whenId = 0;
    uint32_t whenValue = 0;
    Effects instead = 0;
};

std::span<const EffectRow> EffectRows();
std::optional<EffectRow> FindEffectRow(uint32_t id);

// "applied now, saved for the next boot"; "nothing visible changed" for none.
std::string EffectWords(Effects effects);
// "applied", "saved", ... for JSON.
std::vector<std::string> EffectNames(Effects effects);

// What the tool tells the user after a set.
struct SetOutcome {
    std::optional<Effects> effects;      // none: the item is not in the table
    std::optional<ItemAnswer> before;    // a get before the set, when it succeeded
    std::optional<ItemAnswer> readBack;  // a get after the set, when it succeeded
    // What the set changed that no get shows ("the low-speed control (on)"): told as not read
    // back, as for an item without a get, and no sign that nothing changed.
    std::optional<std::string> notReadBack;
    bool visibleChange = true;
};

// Effects of a set on `item` with `operation`; `condition` is the value the row's `whenId`
// item read before the set, when the row has one and it was read.
std::optional<Effects> EffectsOf(uint32_t id, uint32_t operation,
                                 std::optional<uint32_t> condition);

// A set changed something visible: its effects say it went somewhere, and where the item
// reads back, the value read (and a block item's words) differs from the one before, or part of
// the set is one no get can show.
bool ChangedVisibly(const SetOutcome& outcome);

nlohmann::ordered_json EffectJson(const ItemInfo& item, const SetOutcome& outcome);
// "  effect: applied now; reads back 1350.00 mV (raw 70)".
std::string EffectText(const ItemInfo& item, const SetOutcome& outcome);

}  // namespace knobs
