/*
 * Translates between the index a caller sees and the raw ratio or offset the hardware holds, and
 * moves it through MSRs, the overclocking mailbox and bytes in physical memory. The constructors
 * shape each descriptor from what the hardware reports, and the later gets and sets rely on that
 * range. A set checks the index first, takes the mailbox sequence lock, reads the present
 * register, word or record, replaces its own field and writes the rest back. The ring and graphics
 * sets run in several steps without rollback, so a late failure leaves the earlier steps in force.
 */
#include "plugin/items/tuning/clock_items.h"

#include "platform/primitives.h"
#include "platform/trace_sink.h"
#include "plugin/framework/chain.h"
#include "plugin/framework/item_range.h"
#include "plugin/items/tuning/cpu_msrs.h"
#include "plugin/items/tuning/oc_mailbox.h"
#include "plugin/items/tuning/oc_mailbox_regs.h"
#include "plugin/items/tuning/tuning_range.h"

namespace {

using namespace clockitems;

// Drops the result of the read, which suits the range set-up in the ring constructor. GetItem and
// SetItem call ReadMsr themselves because they have to report a failed read.
uint64_t Msr(uint32_t index) {
    uint64_t value = 0;
    ReadMsr(index, &value);
    return value;
}

uint32_t RingMaxRatio(uint64_t ringLimits) {
    return uint32_t(ringLimits >> cpumsr::kRingMaxShift & cpumsr::kRingRatioMask);
}

constexpr uint32_t kAvxCommandWord = ocmailbox::CommandWord(ocmailbox::kCmdAvxRatioOffset);
// The mask sits at the field's place inside the word: reads apply it before shifting down, and
// SetItem uses its inverse to clear the old offset.
constexpr uint32_t kAvxFieldMask = ocmailbox::kAvxOffsetMask << ocmailbox::kAvxOffsetShift;

// Reads the AVX offset word; false when the request failed.
bool ReadAvxWord(uint32_t* data) {
    // Callers hold an OcMailboxSequence. The reply lands in a local first, so the caller's
    // variable is written only after the request succeeded.
    uint32_t word = 0;
    OcRequest request;
    request.transport =
        OcMailboxRead(ocmailbox::kKindOverclocking, kAvxCommandWord, &word, &request.completion);
    if (!request.Ok()) {
        return false;
    }
    *data = word;
    return true;
}

}  // namespace

C_RING_RATIO_ITEM::C_RING_RATIO_ITEM(const ItemDescriptor& d) : C_ITEM(d) {
    Trace("C_RING_RATIO_ITEM::Constructor Start...\n");
    OcCaps caps = {.DomainId = ocmailbox::kDomainRing};
    uint32_t completion = 0;
    {
        OcMailboxSequence sequence;
        GetOcCaps(&caps, &completion);  // a failed request leaves the record zero
    }
    if (caps.RatioAdjustable == 0) {
        descriptor.flags |= ITEM_FLAG_INTERNAL;
        return;
    }
    descriptor.minimum = kRingMinimumRatio;
    // Unlocked, the top is the limit the mailbox reports; otherwise it is the maximum ratio found
    // in the ring register at construction. Later sets do not recompute it.
    const uint32_t top = cpumsr::UnlockField(Msr(cpumsr::kFlexRatio)) == cpumsr::kUnlocked
                             ? caps.RatioLimit
                             : RingMaxRatio(Msr(cpumsr::kRingRatioLimit));
    // Both ends count: a top of 50 gives 50 - 8 + 1 = 43 positions, from index 0 for ratio 8 to
    // index 42 for ratio 50.
    descriptor.count = int32_t(top) - int32_t(kRingMinimumRatio) + 1;
    Trace("C_RING_RATIO_ITEM::Constructor End...\n");
}

void C_RING_RATIO_ITEM::GetItem(ItemStatus* status) {
    uint64_t limits = 0;
    if (!ReadMsr(cpumsr::kRingRatioLimit, &limits)) {
        status->value = 0;
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    const int32_t ratio = int32_t(RingMaxRatio(limits));
    // Reverses the addition in SetItem: ratio 40 less the minimum of 8 is index 32.
    status->value =
        uint32_t(ReportedIndex("C_RING_RATIO_ITEM", descriptor.id,
                               ratio - int32_t(descriptor.minimum), descriptor.count, ratio));
    status->status = ITEM_STATUS_OK;
}

// The MSR is written before the mailbox steps; when one of them fails the trace says so, since
// the ring then runs at the new ratio without the domain's MaxOcRatio.
void C_RING_RATIO_ITEM::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_RING_RATIO_ITEM", descriptor, status->value);
        return;
    }
    // Index 32 with the minimum of 8 is ratio 40. The range check has to come first, because
    // narrowing to eight bits would cut a large index down to an unrelated ratio.
    const uint8_t ratio = uint8_t(status->value + descriptor.minimum);
    OcMailboxSequence sequence;
    const uint64_t field = ratio & cpumsr::kRingRatioMask;
    uint64_t limits = 0;
    if (!ReadMsr(cpumsr::kRingRatioLimit, &limits)) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // Clears the maximum and the minimum field and puts the same ratio in both, which pins the
    // ring to one ratio instead of giving it a range. The other bits go back as read.
    limits &= ~(cpumsr::kRingRatioMask << cpumsr::kRingMaxShift | cpumsr::kRingRatioMask
                                                                      << cpumsr::kRingMinShift);
    limits |= field << cpumsr::kRingMaxShift | field << cpumsr::kRingMinShift;
    if (!WriteMsr(cpumsr::kRingRatioLimit, limits)) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }

    // The domain's record is fetched first and only MaxOcRatio replaced, so its voltage settings
    // return to the mailbox as they were read.
    VfItem vf = {.DomainId = ocmailbox::kDomainRing};
    OcRequest request;
    request.transport = GetVfItem(&vf, &request.completion);
    if (!request.Ok()) {
        Trace(
            "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage "
            "error!!! error code:0x%x \n",
            request.Code());
        TracePartialWrite(ratio);
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    vf.VfSettings.MaxOcRatio = ratio;
    // Clears the first request's result so that the check below judges the write alone.
    request = {};
    request.transport = SetVfItem(vf, &request.completion);
    if (!request.Ok()) {
        Trace(
            "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage "
            "error!!! error code:0x%x \n",
            request.Code());
        TracePartialWrite(ratio);
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    status->status = ITEM_STATUS_OK;
}

void C_RING_RATIO_ITEM::TracePartialWrite(uint32_t ratio) {
    Trace("C_RING_RATIO_ITEM::SetItem failed after MSR 0x%X was written with ratio %d\n",
          cpumsr::kRingRatioLimit, ratio);
}

GT_RATIO_ITEM::GT_RATIO_ITEM(const ItemDescriptor& d) : C_ITEM(d) {
    Trace("GT_RATIO_ITEM::Constructor Start...\n");
    uint8_t active = 0;
    GetIgdActive(&active);  // recorded for the items built later
    uint16_t vendor = 0;
    GetIgdVendorId(&vendor);
    if (vendor != kIntelVendorId) {
        descriptor.flags |= ITEM_FLAG_INTERNAL;
        return;
    }
    uint8_t fallback = 0;
    ReadPhys8(kGraphicsDefaultRatio, &fallback);
    // Index 0 stands for ratio 1, so a default byte of 24 becomes index 23.
    descriptor.defaultValue = int32_t(fallback) - 1;
    descriptor.flags |= ITEM_FLAG_HIDDEN;
    Trace("GT_RATIO_ITEM::Constructor End...\n");
}

void GT_RATIO_ITEM::GetItem(ItemStatus* status) {
    // The same lock as a set: the mailbox ratio and the byte are read as one set left them.
    OcMailboxSequence sequence;
    VfItem vf = {.DomainId = ocmailbox::kDomainGraphics};
    OcRequest request;
    request.transport = GetVfItem(&vf, &request.completion);
    if (!request.Ok()) {
        Trace(
            "[GT_RATIO_ITEM::GetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! "
            "error code:0x%x \n",
            request.Code());
        status->value = 0;
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    uint32_t ratio = vf.VfSettings.MaxOcRatio;
    // A zero from the mailbox is not taken as a ratio. The byte SetItem writes is tried next, and
    // 0xFF there leads on to the default byte: with 0, 0xFF and 24 found in turn, the ratio is 24
    // and the index 23.
    if (ratio == 0) {
        uint8_t byte = 0;
        bool read = ReadPhys8(kGraphicsRatio, &byte) == 0;
        if (read && byte == kGraphicsRatioUnset) {
            read = ReadPhys8(kGraphicsDefaultRatio, &byte) == 0;
        }
        if (!read) {
            status->value = 0;
            status->status = ITEM_STATUS_FAILED;
            return;
        }
        ratio = byte;
    }
    Trace("[GT_RATIO_ITEM::GetItem]pStatus->value = %d \n", ratio);
    status->value = uint32_t(ReportedIndex("GT_RATIO_ITEM", descriptor.id, int32_t(ratio) - 1,
                                           descriptor.count, int32_t(ratio)));
    status->status = ITEM_STATUS_OK;
}

// Takes the ratio into the graphics domain's MaxOcRatio; false (with the trace) when the
// mailbox failed.
bool GT_RATIO_ITEM::SetMailboxRatio(uint32_t ratio) {
    // Runs inside the sequence SetItem has opened, so no other holder of the lock can change the
    // record between the read and the write back.
    VfItem vf = {.DomainId = ocmailbox::kDomainGraphics};
    OcRequest request;
    request.transport = GetVfItem(&vf, &request.completion);
    if (!request.Ok()) {
        Trace(
            "[GT_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage "
            "error!!! error code:0x%x \n",
            request.Code());
        return false;
    }
    vf.VfSettings.MaxOcRatio = uint8_t(ratio);
    request = {};
    request.transport = SetVfItem(vf, &request.completion);
    if (!request.Ok()) {
        Trace(
            "[GT_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage "
            "error!!! error code:0x%x \n",
            request.Code());
        return false;
    }
    return true;
}

// The mailbox ratio, the byte at 0xFEDC5994 and the saved copy are changed under one lock, so
// two sets cannot leave them holding different ratios. A step that fails after the mailbox took
// the ratio says so in the trace.
void GT_RATIO_ITEM::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "GT_RATIO_ITEM", descriptor, status->value);
        return;
    }
    // An accepted index gives at least ratio 1, so the 0 that GetItem passes over is not written
    // from here.
    const uint32_t ratio = status->value + 1;
    OcMailboxSequence sequence;
    // The mailbox goes first: if it refuses, the ratio byte and the saved copy keep their former
    // contents.
    if (!SetMailboxRatio(ratio)) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    if (WritePhys8(kGraphicsRatio, uint8_t(ratio)) != 0) {
        Trace("[GT_RATIO_ITEM::SetItem]mailbox ratio %d written, ratio byte not written\n", ratio);
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // The saved copy is written only when the caller asked for a save.
    status->operation |= ITEM_OPERATION_APPLY;
    // The saved item is given the ratio, not the index, in the caller's own record: for index 23
    // it is passed 24, and the value is stepped back to 23 afterwards. The status is set to OK
    // beforehand, so a failure seen after the call came from the saved item.
    status->value = ratio;
    status->status = ITEM_STATUS_OK;
    C_ITEM* saved = ItemReference(kSavedGraphicsRatioId);
    if (saved != nullptr) {
        saved->SetItem(status);
    }
    status->value = status->value - 1;
    Trace("[GT_RATIO_ITEM::SetItem]pStatus->value = %X \n", status->value);
    // A missing saved item counts as a failure too. A failed set therefore does not mean that the
    // old ratio is still in force.
    if (saved == nullptr || status->status == ITEM_STATUS_FAILED) {
        Trace("[GT_RATIO_ITEM::SetItem]mailbox and ratio byte hold %d, saved copy not written\n",
              ratio);
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    status->status = ITEM_STATUS_OK;
}

C_AVX_OFFSET_ITEM::C_AVX_OFFSET_ITEM(const ItemDescriptor& d) : C_ITEM(d) {
    OcMailboxSequence sequence;
    uint32_t data = 0;
    // The offset found at construction becomes the row's default; if the request fails, the row
    // keeps the default it came with.
    if (ReadAvxWord(&data)) {
        descriptor.defaultValue = int32_t((data & kAvxFieldMask) >> ocmailbox::kAvxOffsetShift);
    }
}

void C_AVX_OFFSET_ITEM::GetItem(ItemStatus* status) {
    Trace("C_AVX_OFFSET_ITEM::GetItem\n");
    OcMailboxSequence sequence;
    uint32_t data = 0;
    if (!ReadAvxWord(&data)) {
        status->value = 0;
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // Index and offset are the same number here, so the offset is passed both as the index and as
    // the raw value.
    const int32_t offset = int32_t((data & kAvxFieldMask) >> ocmailbox::kAvxOffsetShift);
    status->value = uint32_t(
        ReportedIndex("C_AVX_OFFSET_ITEM", descriptor.id, offset, descriptor.count, offset));
    status->status = ITEM_STATUS_OK;
}

// The offset is checked against the descriptor's range, which also keeps it inside its five
// bits of the word.
void C_AVX_OFFSET_ITEM::SetItem(ItemStatus* status) {
    Trace("C_AVX_OFFSET_ITEM::SetItem\n");
    if (!IsValidIndex(descriptor, status->value) || status->value > ocmailbox::kAvxOffsetMask) {
        RefuseValue(status, "C_AVX_OFFSET_ITEM", descriptor, status->value);
        return;
    }
    // Taken before the read and held past the write, since the whole word is rewritten and a
    // change made in between would be lost.
    OcMailboxSequence sequence;
    uint32_t data = 0;
    if (!ReadAvxWord(&data)) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    data = (data & ~kAvxFieldMask) | status->value << ocmailbox::kAvxOffsetShift;
    OcRequest request;
    request.transport =
        OcMailboxWrite(ocmailbox::kKindOverclocking, kAvxCommandWord, data, &request.completion);
    if (!request.Ok()) {
        Trace("C_AVX_OFFSET_ITEM::SetItem error code:0x%x\n", request.Code());
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    status->status = ITEM_STATUS_OK;
}
