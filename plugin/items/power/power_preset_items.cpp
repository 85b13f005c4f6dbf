// The preset writes each setting through its own item, so the items' caches follow the
// firmware variables.
#include "plugin/items/power/power_preset_items.h"

#include "platform/trace_sink.h"
#include "plugin/items/power/item_access.h"
#include "plugin/items/power/power_ids.h"

namespace {

using namespace powerid;
using poweritems::SetThrough;

struct PresetRow {
    uint32_t id;
    uint8_t on;
    uint8_t off;
};

// In write order.
constexpr PresetRow kPowerSavePreset[] = {
    {.id = kSpeedStep, .on = 1, .off = 1},
    {.id = kCStates, .on = 1, .off = 255},
    {.id = kPackageCStateLimit, .on = 6, .off = 255},
    {.id = kPcieNativePowerManagement, .on = 1, .off = 1},
    {.id = kNativeAspm, .on = 1, .off = 0},
    {.id = kDmiLinkAspm, .on = 2, .off = 0},
    {.id = kAspm, .on = 2, .off = 4},
    {.id = kDmiAspm, .on = 2, .off = 0},
    {.id = kDmiGen3Aspm, .on = 2, .off = 0},
    {.id = kPegAspm, .on = 3, .off = 0},
    {.id = kHotPlug1, .on = 0, .off = 0},
    {.id = kHotPlug2, .on = 0, .off = 0},
    {.id = kHotPlug3, .on = 0, .off = 0},
    {.id = kHotPlug4, .on = 0, .off = 0},
    {.id = kHotPlug5, .on = 0, .off = 0},
    {.id = kHotPlug6, .on = 0, .off = 0},
};

// The preset's "on" state as the two settings that show it.
constexpr uint32_t kCStatesOn = 1;
constexpr uint32_t kPackageLimitOn = 6;

constexpr uint32_t kTurboProfileMask = 0xF;

}  // namespace

// On only when both settings hold the preset's values; a setting that cannot be read leaves the
// state unknown, so the get fails rather than report the preset off.
void C_POWER_SAVE_C_STATE::GetItem(ItemStatus* status) {
    uint32_t cStates = 0;
    uint32_t packageLimit = 0;
    if (!poweritems::Read(kCStates, &cStates) ||
        !poweritems::Read(kPackageCStateLimit, &packageLimit)) {
        Trace("C_POWER_SAVE_C_STATE::GetItem settings not read\n");
        status->value = 0;
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    Trace("C_POWER_SAVE_C_STATE get =0x%X\n", packageLimit);
    status->value = packageLimit == kPackageLimitOn && cStates == kCStatesOn ? 1 : 0;
    status->status = ITEM_STATUS_OK;
}

// The preset is always stored, whatever the operation says. It stops at the first setting the
// firmware did not take and traces the ones stored before it, so a half-stored preset is seen.
void C_POWER_SAVE_C_STATE::SetItem(ItemStatus* status) {
    Trace("C_POWER_SAVE_C_STATE set =%d\n", status->value);
    const bool on = status->value != 0;
    uint32_t stored = 0;
    for (const PresetRow& row : kPowerSavePreset) {
        if (!poweritems::Saved(row.id, on ? row.on : row.off)) {
            Trace("C_POWER_SAVE_C_STATE::SetItem stopped at item %08X, %d stored\n", row.id,
                  stored);
            for (uint32_t i = 0; i < stored; ++i) {
                const PresetRow& done = kPowerSavePreset[i];
                Trace("C_POWER_SAVE_C_STATE::SetItem stored %d in item %08X\n",
                      uint32_t(on ? done.on : done.off), done.id);
            }
            status->status = ITEM_STATUS_FAILED;
            return;
        }
        ++stored;
    }
    status->status = ITEM_STATUS_OK;
}

C_TURBO_PROFILE::C_TURBO_PROFILE(const ItemDescriptor& d) : C_ITEM(d) {
    Trace("C_TURBO_PROFILE::C_TURBO_PROFILE\n");
    descriptor.flags |= ITEM_FLAG_INTERNAL;
}

void C_TURBO_PROFILE::GetItem(ItemStatus* status) {
    Trace("C_TURBO_PROFILE::GetItem\n");
    status->value = 1;
    status->status = ITEM_STATUS_OK;
}

// Byte 50 takes the profile's low four bits, byte 51 whether that was 0. Both writes go
// through the caller's own record, which it sees as the second write left it.
void C_TURBO_PROFILE::SetItem(ItemStatus* status) {
    Trace("C_TURBO_PROFILE::SetItem\n");
    if ((status->operation & ITEM_OPERATION_SAVE) != 0) {
        status->value &= kTurboProfileMask;
        status->operation = ITEM_OPERATION_SAVE;
        SetThrough(kTurboProfileByte, status);
        status->value = status->value == 0 ? 1 : 0;
        status->operation = ITEM_OPERATION_SAVE;
        SetThrough(kTurboProfileInverse, status);
    }
    Trace("apply TURBO_PROFILE_SETTINGS Done\n");
    status->status = ITEM_STATUS_OK;
}

void C_SYSTEM_PERFORMANCE_ITEM::GetItem(ItemStatus* status) {
    status->value = level;
    status->status = ITEM_STATUS_OK;
}

void C_SYSTEM_PERFORMANCE_ITEM::SetItem(ItemStatus* status) {
    level = uint8_t(status->value);
    status->status = ITEM_STATUS_OK;
}
