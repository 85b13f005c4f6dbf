#include "plugin/items/tuning/clock_items.h"

#include "platform/primitives.h"
#include "platform/trace_sink.h"
#include "plugin/framework/chain.h"
#include "plugin/items/tuning/cpu_msrs.h"
#include "plugin/items/tuning/oc_mailbox.h"
#include "plugin/items/tuning/oc_mailbox_regs.h"

namespace {

using namespace clockitems;

uint64_t Msr(uint32_t index) {
    uint64_t value = 0;
    ReadMsr(index, &value);
    return value;
}

uint32_t RingMaxRatio(uint64_t ringLimits) {
    return uint32_t(ringLimits >> cpumsr::kRingMaxShift & cpumsr::kRingRatioMask);
}

constexpr uint32_t kAvxCommandWord = ocmailbox::CommandWord(ocmailbox::kCmdAvxRatioOffset);
constexpr uint32_t kAvxFieldMask = ocmailbox::kAvxOffsetMask << ocmailbox::kAvxOffsetShift;

// Reads the AVX offset word; false when the request failed.
bool ReadAvxWord(uint32_t* data) {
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
    const uint32_t top = cpumsr::UnlockField(Msr(cpumsr::kFlexRatio)) == cpumsr::kUnlocked
                             ? caps.RatioLimit
                             : RingMaxRatio(Msr(cpumsr::kRingRatioLimit));
    descriptor.count = int32_t(top) - int32_t(kRingMinimumRatio) + 1;
    Trace("C_RING_RATIO_ITEM::Constructor End...\n");
}

void C_RING_RATIO_ITEM::GetItem(ItemStatus* status) {
    status->value = RingMaxRatio(Msr(cpumsr::kRingRatioLimit)) - descriptor.minimum;
    status->status = ITEM_STATUS_OK;
}

void C_RING_RATIO_ITEM::SetItem(ItemStatus* status) {
    const uint8_t ratio = uint8_t(status->value + descriptor.minimum);
    OcMailboxSequence sequence;
    const uint64_t field = ratio & cpumsr::kRingRatioMask;
    uint64_t limits = Msr(cpumsr::kRingRatioLimit);
    limits &= ~(cpumsr::kRingRatioMask << cpumsr::kRingMaxShift | cpumsr::kRingRatioMask
                                                                      << cpumsr::kRingMinShift);
    limits |= field << cpumsr::kRingMaxShift | field << cpumsr::kRingMinShift;
    WriteMsr(cpumsr::kRingRatioLimit, limits);

    VfItem vf = {.DomainId = ocmailbox::kDomainRing};
    OcRequest request;
    request.transport = GetVfItem(&vf, &request.completion);
    if (!request.Ok()) {
        Trace(
            "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage "
            "error!!! error code:0x%x \n",
            request.Code());
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    vf.VfSettings.MaxOcRatio = ratio;
    request = {};
    request.transport = SetVfItem(vf, &request.completion);
    if (!request.Ok()) {
        Trace(
            "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage "
            "error!!! error code:0x%x \n",
            request.Code());
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    status->status = ITEM_STATUS_OK;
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
    descriptor.defaultValue = int32_t(fallback) - 1;
    descriptor.flags |= ITEM_FLAG_HIDDEN;
    Trace("GT_RATIO_ITEM::Constructor End...\n");
}

void GT_RATIO_ITEM::GetItem(ItemStatus* status) {
    VfItem vf = {.DomainId = ocmailbox::kDomainGraphics};
    OcRequest request;
    {
        OcMailboxSequence sequence;
        request.transport = GetVfItem(&vf, &request.completion);
    }
    if (!request.Ok()) {
        Trace(
            "[GT_RATIO_ITEM::GetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! "
            "error code:0x%x \n",
            request.Code());
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    uint32_t ratio = vf.VfSettings.MaxOcRatio;
    if (ratio == 0) {
        uint8_t byte = 0;
        bool read = ReadPhys8(kGraphicsRatio, &byte) == 0;
        if (read && byte == kGraphicsRatioUnset) {
            read = ReadPhys8(kGraphicsDefaultRatio, &byte) == 0;
        }
        if (!read) {
            status->status = ITEM_STATUS_FAILED;
            return;
        }
        ratio = byte;
    }
    Trace("[GT_RATIO_ITEM::GetItem]pStatus->value = %d \n", ratio);
    status->value = ratio - 1;
    status->status = ITEM_STATUS_OK;
}

void GT_RATIO_ITEM::SetItem(ItemStatus* status) {
    const uint32_t ratio = status->value + 1;
    {
        OcMailboxSequence sequence;
        VfItem vf = {.DomainId = ocmailbox::kDomainGraphics};
        OcRequest request;
        request.transport = GetVfItem(&vf, &request.completion);
        if (!request.Ok()) {
            Trace(
                "[GT_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage "
                "error!!! error code:0x%x \n",
                request.Code());
            status->status = ITEM_STATUS_FAILED;
            return;
        }
        vf.VfSettings.MaxOcRatio = uint8_t(ratio);
        request = {};
        request.transport = SetVfItem(vf, &request.completion);
        if (!request.Ok()) {
            Trace(
                "[GT_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage "
                "error!!! error code:0x%x \n",
                request.Code());
            status->status = ITEM_STATUS_FAILED;
            return;
        }
    }
    WritePhys8(kGraphicsRatio, uint8_t(ratio));
    // The saved copy is written only when the caller asked for a save.
    status->operation |= ITEM_OPERATION_APPLY;
    status->value = ratio;
    status->status = ITEM_STATUS_OK;
    if (C_ITEM* saved = ItemReference(kSavedGraphicsRatioId)) {
        saved->SetItem(status);
    }
    status->value = status->value - 1;
    Trace("[GT_RATIO_ITEM::SetItem]pStatus->value = %X \n", status->value);
    status->status = status->status == ITEM_STATUS_FAILED ? ITEM_STATUS_FAILED : ITEM_STATUS_OK;
}

C_AVX_OFFSET_ITEM::C_AVX_OFFSET_ITEM(const ItemDescriptor& d) : C_ITEM(d) {
    OcMailboxSequence sequence;
    uint32_t data = 0;
    if (ReadAvxWord(&data)) {
        descriptor.defaultValue = int32_t((data & kAvxFieldMask) >> ocmailbox::kAvxOffsetShift);
    }
}

void C_AVX_OFFSET_ITEM::GetItem(ItemStatus* status) {
    Trace("C_AVX_OFFSET_ITEM::GetItem\n");
    OcMailboxSequence sequence;
    uint32_t data = 0;
    if (ReadAvxWord(&data)) {
        status->value = (data & kAvxFieldMask) >> ocmailbox::kAvxOffsetShift;
    }
    status->status = ITEM_STATUS_OK;
}

// An offset wider than its five bits would spill into the neighbouring fields of the word,
// so it is refused instead.
void C_AVX_OFFSET_ITEM::SetItem(ItemStatus* status) {
    Trace("C_AVX_OFFSET_ITEM::SetItem\n");
    if (status->value > ocmailbox::kAvxOffsetMask) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    OcMailboxSequence sequence;
    uint32_t data = 0;
    if (ReadAvxWord(&data)) {
        data = (data & ~kAvxFieldMask) | status->value << ocmailbox::kAvxOffsetShift;
        uint32_t completion = 0;
        OcMailboxWrite(ocmailbox::kKindOverclocking, kAvxCommandWord, data, &completion);
    }
    status->status = ITEM_STATUS_OK;
}
