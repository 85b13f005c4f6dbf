#include "plugin/items/tuning/preset_items.h"

#include "platform/primitives.h"
#include "plugin/framework/item_range.h"
#include "plugin/items/tuning/cpu_msrs.h"

namespace {
constexpr uint32_t kRatioModeReported = 2;
constexpr uint32_t kRatioModeUnchanged = 255;
}  // namespace

C_RATIO_MODE_ITEM::C_RATIO_MODE_ITEM(const ItemDescriptor& d, uint32_t size, uint32_t offset)
    : C_OCMR_ITEM(d, size, offset) {
    uint64_t platformInfo = 0;
    ReadMsr(cpumsr::kPlatformInfo, &platformInfo);
    if ((platformInfo & cpumsr::kProgrammableRatioLimits) == 0) {
        descriptor.flags |= ITEM_FLAG_INTERNAL;
    }
}

void C_RATIO_MODE_ITEM::GetItem(ItemStatus* status) {
    C_OCMR_ITEM::GetItem(status);
    status->value = kRatioModeReported;
    status->status = ITEM_STATUS_OK;
}

// A save that never reached the variable stays a failure; 255 is the one value beyond the
// range that is taken (it changes nothing).
void C_RATIO_MODE_ITEM::SetItem(ItemStatus* status) {
    if (status->value == kRatioModeUnchanged) {
        status->status = ITEM_STATUS_OK;
        return;
    }
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_RATIO_MODE_ITEM", descriptor, status->value);
        return;
    }
    C_OCMR_ITEM::SetItem(status);
}

void C_OC_PRESET_ITEM::GetItem(ItemStatus* status) {
    C_OCMR_ITEM::GetItem(status);
    if (status->status != ITEM_STATUS_FAILED) {
        status->status = ITEM_STATUS_OK;
    }
}

// The option list has unlabelled entries: those indices are refused like any beyond it, but
// for the one the variable holds already (as a get reports it, read now when no get came
// first). Writing that back changes nothing, so it is taken without a write.
void C_OC_PRESET_ITEM::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        ItemStatus held{};
        C_OCMR_ITEM::GetItem(&held);
        if (held.status == ITEM_STATUS_FAILED || held.value != status->value) {
            RefuseValue(status, "C_OC_PRESET_ITEM", descriptor, status->value);
            return;
        }
        status->status = ITEM_STATUS_OK;
        return;
    }
    C_OCMR_ITEM::SetItem(status);
}
