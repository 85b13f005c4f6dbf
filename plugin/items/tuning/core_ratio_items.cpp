// A ratio change is staged per slot (select a slot, write the ratio) and committed with the
// select item at 255. With ITEM_OPERATION_APPLY it goes to the turbo-ratio-limit MSRs (and, for
// performance cores, the mailbox's MaxOcRatio); with ITEM_OPERATION_SAVE alone it goes to the
// saved-ratio firmware variables. An apply commit after save-way staging writes the variables.
#include "plugin/items/tuning/core_ratio_items.h"

#include "platform/primitives.h"
#include "platform/trace_sink.h"
#include "plugin/framework/chain.h"
#include "plugin/framework/item_range.h"
#include "plugin/items/tuning/cpu_msrs.h"
#include "plugin/items/tuning/oc_mailbox.h"
#include "plugin/items/tuning/oc_mailbox_regs.h"
#include "plugin/items/tuning/tuning_range.h"

namespace {

using namespace coreratio;

// Shared by all ratio items; changed only under the mailbox sequence lock.
uint8_t PCoreCount = 0;
// Entries are ratios, not indexes, one per slot, and 0 marks a slot with nothing staged, which the
// commits skip. Entries are not set back to 0 after a commit, so the next commit carries the
// ratios staged earlier as well.
uint8_t ApplyRatiosP[cpumsr::kSlots];
uint8_t SaveRatiosP[cpumsr::kSlots];
uint8_t ApplyRatiosE[cpumsr::kSlots];
uint8_t SaveRatiosE[cpumsr::kSlots];

// GetItem of an item built earlier; its value, or 0 when it is missing.
uint32_t ValueOf(uint32_t id) {
    ItemStatus s = {};
    if (C_ITEM* item = ItemReference(id)) {
        item->GetItem(&s);
    }
    return s.value;
}

// The caller's own record goes to the item, so the item's verdict becomes the caller's status; a
// missing item counts as failed.
void SetThrough(uint32_t id, ItemStatus* status) {
    if (C_ITEM* item = ItemReference(id)) {
        item->SetItem(status);
    } else {
        status->status = ITEM_STATUS_FAILED;
    }
}

uint64_t Msr(uint32_t index) {
    uint64_t value = 0;
    ReadMsr(index, &value);
    return value;
}

uint32_t High(uint64_t value) {
    return uint32_t(value >> 32);
}

}  // namespace

// The core-count items must be built before this one. If one is missing, ValueOf gives 0, the
// count becomes 0 and SetItem then accepts nothing but the commit value. The performance count is
// also kept in PCoreCount, which bounds the scan in CommitPerformanceToProcessor.
C_CORE_SELECT_ITEM::C_CORE_SELECT_ITEM(const ItemDescriptor& d) : C_ITEM(d) {
    if (descriptor.id == kPerformanceSelectId) {
        const uint32_t count = ValueOf(kPerformanceCoreCountId);
        descriptor.count = int32_t(count);
        PCoreCount = uint8_t(count);
    } else if (descriptor.id == kEfficientSelectId) {
        descriptor.count = int32_t(ValueOf(kEfficientCoreCountId));
    }
}

void C_CORE_SELECT_ITEM::GetItem(ItemStatus* status) {
    status->value = SelectedCore;
    status->status = ITEM_STATUS_OK;
}

// A slot of one of the cores the descriptor counts, or the commit value.
void C_CORE_SELECT_ITEM::SetItem(ItemStatus* status) {
    // With six cores, 0 to 5 and 255 pass and 6 is refused. The signed cast turns 0xFFFFFFFF into
    // -1, which fails the lower bound. With more cores than cpumsr::kSlots a higher slot can be
    // selected here, but an apply or save on the ratio item then fails.
    const bool slot = int32_t(status->value) >= 0 && int32_t(status->value) < descriptor.count;
    if (!slot && status->value != kCommitSlot) {
        RefuseValue(status, "C_CORE_SELECT_ITEM", descriptor, status->value);
        return;
    }
    SelectedCore = uint8_t(status->value);
    status->status = ITEM_STATUS_OK;
}

// Index 0 stands for descriptor.minimum, so the constructor settles that lowest ratio first and
// then counts up to the top one. Hiding the row does not end the work: the range is still
// computed. The default-ratio item keeps the range of its row.
C_TURBO_RATIO_ITEM::C_TURBO_RATIO_ITEM(const ItemDescriptor& d) : C_ITEM(d) {
    if (descriptor.id == kDefaultRatioId) {
        return;
    }
    const uint64_t platformInfo = Msr(cpumsr::kPlatformInfo);
    const uint64_t flexRatio = Msr(cpumsr::kFlexRatio);
    const uint32_t baseRatio =
        Performance() ? cpumsr::Byte(platformInfo, 1) : ValueOf(kEfficientBaseRatioId) & 0xFF;
    const uint32_t flex = cpumsr::Byte(flexRatio, 1);
    // The flex ratio becomes the minimum only when the ratio limits are programmable, turbo is not
    // disabled and the flex byte is nonzero; the other branches use the base ratio.
    if ((platformInfo & cpumsr::kProgrammableRatioLimits) == 0) {
        descriptor.flags |= ITEM_FLAG_HIDDEN;
        descriptor.minimum = baseRatio;
    } else if ((Msr(cpumsr::kMiscEnable) & cpumsr::kTurboDisabled) != 0) {
        descriptor.minimum = baseRatio;
    } else if (flex != 0) {
        descriptor.minimum = flex;
    } else {
        descriptor.minimum = baseRatio;
    }
    uint32_t eax = 0;
    ReadCpuid(cpumsr::kCpuidPowerLeaf, 0, &eax, nullptr, nullptr, nullptr);
    if ((eax & cpumsr::kCpuidTurboAvailable) == 0) {
        descriptor.flags |= ITEM_FLAG_HIDDEN;
    }
    OcCaps caps = {.DomainId = ocmailbox::kDomainCore};
    OcRequest request;
    {
        OcMailboxSequence sequence;
        request.transport = GetOcCaps(&caps, &request.completion);
    }
    if (!request.Ok()) {
        return;  // the row's count stays
    }
    if (caps.RatioAdjustable == 0) {
        descriptor.flags |= ITEM_FLAG_HIDDEN;
    }
    // Unlocked, the top is the mailbox's limit for the core domain, asked for both kinds of core;
    // otherwise it is slot 0 of the ratio register at construction. With a minimum of 8 and a top
    // of 57 the count is 57 - 8 + 1 = 50, index 0 to 49.
    const int32_t top =
        cpumsr::UnlockField(flexRatio) == cpumsr::kUnlocked
            ? caps.RatioLimit
            : cpumsr::Byte(
                  Msr(Performance() ? cpumsr::kTurboRatioLimit : cpumsr::kTurboRatioLimitCores), 0);
    descriptor.count = top - int32_t(descriptor.minimum) + 1;
}

// True for every id but the efficient one, so the default-ratio item follows the performance
// cores' select item.
bool C_TURBO_RATIO_ITEM::Performance() const {
    return descriptor.id != kEfficientRatioId;
}

// Asks the select item afresh on each call. If that item is missing, ValueOf returns 0 and slot 0
// is used.
uint32_t C_TURBO_RATIO_ITEM::SelectedSlot() {
    return ValueOf(Performance() ? kPerformanceSelectId : kEfficientSelectId);
}

// Reads the register, or for the default-ratio item the slot's firmware-variable item, and not the
// staged arrays: a staged ratio shows up only after a commit has written it. With the select item
// at 255 the caller's value is left as it came and the status is OK.
void C_TURBO_RATIO_ITEM::GetItem(ItemStatus* status) {
    const uint32_t slot = SelectedSlot();
    Trace("C_TURBO_RATIO_ITEM::GetItem  = 0x%X, ItemStatus.value = 0x%X\n", descriptor.id, slot);
    if (slot < cpumsr::kSlots) {
        if ((Msr(cpumsr::kMiscEnable) & cpumsr::kTurboDisabled) != 0) {
            status->value = 0;
        } else {
            uint32_t ratio = 0;
            if (descriptor.id == kDefaultRatioId) {
                ratio = ValueOf(kDefaultRatioIds[slot]) & 0xFF;
            } else {
                // A processor without efficient cores faults on their register: no ratio.
                uint64_t limits = 0;
                if (!ReadMsr(
                        Performance() ? cpumsr::kTurboRatioLimit : cpumsr::kTurboRatioLimitCores,
                        &limits)) {
                    status->value = 0;
                    status->status = ITEM_STATUS_FAILED;
                    return;
                }
                ratio = cpumsr::Byte(limits, slot);
            }
            // A ratio at or below the minimum is shown as index 0, as the subtraction would not
            // give a usable index: with a minimum of 8, ratio 45 gives 37 and ratio 6 gives 0.
            const int32_t index =
                ratio > descriptor.minimum ? int32_t(ratio - descriptor.minimum) : 0;
            status->value = uint32_t(ReportedIndex("C_TURBO_RATIO_ITEM", descriptor.id, index,
                                                   descriptor.count, int32_t(ratio)));
        }
    }
    Trace("C_TURBO_RATIO_ITEM::GetItem  = 0x%X\n", status->value);
    status->status = ITEM_STATUS_OK;
}

void C_TURBO_RATIO_ITEM::SetItem(ItemStatus* status) {
    // A set of the default ratio is only checked and acknowledged; nothing is staged or stored.
    if (descriptor.id == kDefaultRatioId) {
        if (!IsValidIndex(descriptor, status->value)) {
            RefuseValue(status, "C_TURBO_RATIO_ITEM", descriptor, status->value);
            return;
        }
        status->status = ITEM_STATUS_OK;
        return;
    }
    OcMailboxSequence sequence;  // the staged arrays and the commits are shared
    Trace("C_TURBO_RATIO_ITEM::SetItem 0x%X, pStatus->value = 0x%X, pStatus->operation = 0x%X\n",
          descriptor.id, status->value, status->operation);
    const uint32_t slot = SelectedSlot();
    Trace("C_TURBO_RATIO_ITEM::SetItem ItemStatus.value = 0x%X, SwPatchFlag = 0x%X\n", slot,
          uint32_t(SwPatchFlag));
    // A ratio to stage must be one the descriptor offers; a commit carries no ratio. A refusal
    // leaves the staged ratios and SwPatchFlag as they were.
    const bool staging = slot < cpumsr::kSlots &&
                         (status->operation & (ITEM_OPERATION_APPLY | ITEM_OPERATION_SAVE)) != 0;
    if (staging && !IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_TURBO_RATIO_ITEM", descriptor, status->value);
        return;
    }
    status->status = ITEM_STATUS_OK;
    // Apply wins when both bits are set. With neither, nothing is staged or committed and the set
    // reports OK.
    if ((status->operation & ITEM_OPERATION_APPLY) != 0) {
        ApplyWay(status, slot);
    } else if ((status->operation & ITEM_OPERATION_SAVE) != 0) {
        SaveWay(status, slot);
    }
}

void C_TURBO_RATIO_ITEM::ApplyWay(ItemStatus* status, uint32_t slot) {
    uint8_t* apply = Performance() ? ApplyRatiosP : ApplyRatiosE;
    const uint8_t* save = Performance() ? SaveRatiosP : SaveRatiosE;
    const uint32_t savedRatioId = Performance() ? kPerformanceSavedRatioId : kEfficientSavedRatioId;
    // The flag is read and cleared before anything else, so every apply call uses it up. A commit
    // straight after save-way staging writes the variables, but staging one more ratio the apply
    // way first sends the next commit to the processor.
    const bool pendingSave = SwPatchFlag != 0;
    SwPatchFlag = 0;
    if (slot < cpumsr::kSlots) {
        apply[slot] = uint8_t(status->value + descriptor.minimum);
    } else if (slot != kCommitSlot) {
        status->status = ITEM_STATUS_FAILED;
    } else if (pendingSave) {
        for (uint32_t k = 0; k < cpumsr::kSlots; ++k) {
            if (save[k] != 0) {
                // The saved-ratio items take the ratio, not an index, and sit at the base id plus
                // the slot: slot 3 of the performance cores is 0x03FF0002 + 3 = 0x03FF0005. The
                // caller's record is reused, so its value and operation are overwritten.
                status->value = save[k];
                status->operation = ITEM_OPERATION_SAVE;
                SetThrough(savedRatioId + k, status);
            }
        }
    } else if (Performance()) {
        CommitPerformanceToProcessor(status);
    } else {
        CommitEfficientToProcessor(status);
    }
}

// A processor without efficient cores faults on MSR 0x650: nothing is committed then.
void C_TURBO_RATIO_ITEM::CommitEfficientToProcessor(ItemStatus* status) {
    uint64_t limits = 0;
    if (!ReadMsr(cpumsr::kTurboRatioLimitCores, &limits)) {
        Trace("C_TURBO_RATIO_ITEM::SetItem MSR 0x%X could not be read\n",
              cpumsr::kTurboRatioLimitCores);
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // Starting from the register's present contents lets unstaged slots keep their ratio: if only
    // slot 2 is staged, with 40, byte 2 alone changes.
    for (uint32_t k = 0; k < cpumsr::kSlots; ++k) {
        if (ApplyRatiosE[k] != 0) {
            limits = cpumsr::WithByte(limits, k, ApplyRatiosE[k]);
        }
    }
    if (!WriteMsr(cpumsr::kTurboRatioLimitCores, limits)) {
        Trace("C_TURBO_RATIO_ITEM::SetItem MSR 0x%X refused the write\n",
              cpumsr::kTurboRatioLimitCores);
        status->status = ITEM_STATUS_FAILED;
    }
}

// The MSR is written before the mailbox step; when that step fails the trace says what the
// MSR already holds, since the processor runs with it.
void C_TURBO_RATIO_ITEM::CommitPerformanceToProcessor(ItemStatus* status) {
    uint64_t limits = 0;
    if (!ReadMsr(cpumsr::kTurboRatioLimit, &limits)) {
        Trace("C_TURBO_RATIO_ITEM::SetItem MSR 0x%X could not be read\n", cpumsr::kTurboRatioLimit);
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    for (uint32_t k = 0; k < cpumsr::kSlots; ++k) {
        if (ApplyRatiosP[k] != 0) {
            limits = cpumsr::WithByte(limits, k, ApplyRatiosP[k]);
        }
    }
    if (!WriteMsr(cpumsr::kTurboRatioLimit, limits)) {
        Trace("C_TURBO_RATIO_ITEM::SetItem MSR 0x%X refused the write\n", cpumsr::kTurboRatioLimit);
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // More cores than slots: the scan stops at the eighth entry.
    const uint32_t scan = PCoreCount < cpumsr::kSlots ? PCoreCount : cpumsr::kSlots;
    uint8_t max = 0;
    // Looks at staged ratios only, not at the register: with six cores and 50, 50, 49, 49, 48, 48
    // staged, max is 50, and slots 6 and 7 are left out.
    for (uint32_t k = 0; k < scan; ++k) {
        max = ApplyRatiosP[k] > max ? ApplyRatiosP[k] : max;
    }
    // When the processor is not unlocked, the register write alone completes the commit, and the
    // status stays OK as SetItem set it.
    if (cpumsr::UnlockField(Msr(cpumsr::kFlexRatio)) != cpumsr::kUnlocked) {
        return;
    }
    VfItem vf = {.DomainId = ocmailbox::kDomainCore};
    OcRequest request;
    request.transport = GetVfItem(&vf, &request.completion);
    if (!request.Ok()) {
        Trace(
            "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage "
            "error!!! error code:0x%x \n",
            request.Code());
        TracePartialCommit(limits);
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    vf.VfSettings.MaxOcRatio = max;
    vf.Param2 = 0;
    Trace("VfItem.VfSettings.VoltageTargetMode  = 0x%X\n",
          uint32_t(vf.VfSettings.VoltageTargetMode));
    Trace("VfItem.VfSettings.VoltageTarget  = 0x%X\n", uint32_t(vf.VfSettings.VoltageTarget));
    Trace("VfItem.VfSettings.MaxOcRatio  = 0x%X\n", uint32_t(vf.VfSettings.MaxOcRatio));
    Trace("VfItem.VfSettings.VoltageOffset  = 0x%X\n",
          uint32_t(int32_t(vf.VfSettings.VoltageOffset)));
    request = {};
    request.transport = SetVfItem(vf, &request.completion);
    if (!request.Ok()) {
        Trace(
            "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage "
            "error!!! error code:0x%x \n",
            request.Code());
        TracePartialCommit(limits);
        status->status = ITEM_STATUS_FAILED;
    }
}

void C_TURBO_RATIO_ITEM::TracePartialCommit(uint64_t limits) {
    Trace("C_TURBO_RATIO_ITEM::SetItem commit failed after MSR 0x%X was written with 0x%08X%08X\n",
          cpumsr::kTurboRatioLimit, High(limits), uint32_t(limits));
}

void C_TURBO_RATIO_ITEM::SaveWay(ItemStatus* status, uint32_t slot) {
    uint8_t* save = Performance() ? SaveRatiosP : SaveRatiosE;
    // Set on each save-way call, the commit included, so a following apply commit goes to the
    // firmware variables; the next apply call clears it.
    SwPatchFlag = 1;
    if (slot < cpumsr::kSlots) {
        save[slot] = uint8_t(status->value + descriptor.minimum);
        return;
    }
    if (slot != kCommitSlot) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    const uint32_t savedRatioId = Performance() ? kPerformanceSavedRatioId : kEfficientSavedRatioId;
    for (uint32_t k = 0; k < cpumsr::kSlots; ++k) {
        if (save[k] != 0) {
            status->value = save[k];
            SetThrough(savedRatioId + k, status);
        }
    }
    // The mode item is switched only after the ratios have been handed over. If it is missing, the
    // commit reports a failure although the ratios were already passed on.
    C_ITEM* mode = ItemReference(Performance() ? kPerformanceModeId : kEfficientModeId);
    if (mode == nullptr) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // A separate record keeps the mode value out of the caller's status. GetItem runs first and
    // only value and operation are then replaced, so whatever else it fills in goes back
    // unchanged.
    ItemStatus local = {};
    mode->GetItem(&local);
    local.value = kSavedRatioMode;
    local.operation = ITEM_OPERATION_SAVE;
    mode->SetItem(&local);
    if (local.status == ITEM_STATUS_FAILED) {
        status->status = ITEM_STATUS_FAILED;
    }
}
