// Get returns three seven-word entries (key, value index, then the entry's descriptor fields)
// and a terminator; set takes (key, value index) pairs up to a terminator, never read beyond
// dataSize. Both hold the mailbox sequence lock for their whole read-modify-write.
#include "plugin/items/tuning/internal_voltage_items.h"

#include "platform/primitives.h"
#include "platform/trace_sink.h"
#include "plugin/framework/chain.h"
#include "plugin/framework/item_range.h"
#include "plugin/items/tuning/cpu_msrs.h"
#include "plugin/items/tuning/oc_mailbox.h"
#include "plugin/items/tuning/oc_mailbox_regs.h"
#include "plugin/items/tuning/tuning_range.h"

namespace {

using namespace internalvoltage;

// Translates between the list indices a host works with and the millivolt settings of one mailbox
// domain. Each object finds its domain by descriptor id in a fixed rules table, which gives the
// bias, base and index counts for both directions. The constructor lays those counts out in
// valueList; a get reads the processor, refreshes the value words there and copies the list out,
// while a set checks the incoming indices against the same counts before it touches the mailbox.
// The set then starts from the record it has just read and writes the whole of it back.
constexpr uint32_t kNoDomain = 0xFF;

// The counts are exclusive index bounds: a core offset runs over 0 to 1998, which is -999 to +999
// mV, and a core target over 1 to 1670, which is 251 to 1920 mV. targetDefault is an index too, so
// 750 on the core base of 250 stands for 1000 mV. offsetMinimum repeats -offsetBias in scaled
// form, so the two change together.
struct DomainRules {
    uint32_t id;
    uint8_t domain;
    int32_t offsetBias;  // offset mV = index - offsetBias
    uint32_t offsetMinimum;
    int32_t offsetCount;
    int32_t targetBase;  // target mV = index + targetBase; index 0 = no target
    int32_t targetDefault;
    int32_t targetCount;
};

// The low 24 bits are two's complement, 0x1000000 - 0xFFFC19 = 999, and the zero top byte applies
// no power of ten.
constexpr uint32_t kMinus999 = 0x00FFFC19;  // scaled number -999

// The core row stays first because the constructor falls back on row 0. Ids and domains must be
// unique, since both lookups stop at the first match.
constexpr DomainRules kDomains[] = {
    {.id = kCoreId,
     .domain = ocmailbox::kDomainCore,
     .offsetBias = 999,
     .offsetMinimum = kMinus999,
     .offsetCount = 1999,
     .targetBase = 250,
     .targetDefault = 750,
     .targetCount = 1671},
    {.id = kSystemAgentId,
     .domain = ocmailbox::kDomainSystemAgent,
     .offsetBias = 0,
     .offsetMinimum = 0,
     .offsetCount = 1000,
     .targetBase = 700,
     .targetDefault = 300,
     .targetCount = 901},
    {.id = kL2Id,
     .domain = ocmailbox::kDomainL2,
     .offsetBias = 999,
     .offsetMinimum = kMinus999,
     .offsetCount = 1999,
     .targetBase = 700,
     .targetDefault = 750,
     .targetCount = 1101},
    {.id = kCacheId,
     .domain = ocmailbox::kDomainRing,
     .offsetBias = 999,
     .offsetMinimum = kMinus999,
     .offsetCount = 1999,
     .targetBase = 250,
     .targetDefault = 750,
     .targetCount = 1671},
};

const DomainRules* RulesOfId(uint32_t id) {
    for (const DomainRules& rules : kDomains) {
        if (rules.id == id) {
            return &rules;
        }
    }
    return nullptr;
}

// Returns null for a domain without a row, such as graphics. The two methods that take a domain
// are public, so they check for this themselves.
const DomainRules* RulesOfDomain(uint8_t domain) {
    for (const DomainRules& rules : kDomains) {
        if (rules.domain == domain) {
            return &rules;
        }
    }
    return nullptr;
}

// Index words come from the host: they are saturated to the 16-bit fields instead of wrapping,
// and the conversions then clamp them to what the mailbox fields hold.
int16_t OffsetFromIndex(const DomainRules& r, uint32_t index) {
    // Widened to 64 bits because the smallest int32_t minus the bias would overflow. With a bias
    // of 999, index 949 gives -50 mV.
    const int64_t mv = int64_t(int32_t(index)) - r.offsetBias;
    return int16_t(mv < INT16_MIN ? INT16_MIN : mv > INT16_MAX ? INT16_MAX : mv);
}

// Index 0 yields 0 mV, not the base, because 0 is how the record says there is no target. With the
// core base of 250, index 750 gives 1000 mV.
uint16_t TargetFromIndex(const DomainRules& r, uint32_t index) {
    if (index == 0) {
        return 0;
    }
    const uint64_t mv = uint64_t(index) + uint64_t(r.targetBase);
    return uint16_t(mv > UINT16_MAX ? UINT16_MAX : mv);
}

// Inverse of OffsetFromIndex, without its clamping: -1000 mV with a bias of 999 gives -1, so the
// caller still has to bring the result into range.
int32_t OffsetIndex(const DomainRules& r, int16_t offset) {
    return int32_t(offset) + r.offsetBias;
}

// A target at or below the base has no index of its own and reads as 0, the same as no target; the
// core's 251 mV is the first to give 1.
int32_t TargetIndex(const DomainRules& r, uint16_t target) {
    return int32_t(target) <= r.targetBase ? 0 : int32_t(target) - r.targetBase;
}

// The settings read (current) or about to be written.
void TraceSettings(bool current, const VfSettingsRecord& vf) {
    if (current) {
        Trace("CurrentVfItem.VfSettings.VoltageTargetMode  = 0x%X\n",
              uint32_t(vf.VoltageTargetMode));
        Trace("CurrentVfItem.VfSettings.VoltageTarget  = 0x%X\n", uint32_t(vf.VoltageTarget));
        Trace("CurrentVfItem.VfSettings.MaxOcRatio  = 0x%X\n", uint32_t(vf.MaxOcRatio));
        // Widened through int32_t so that a negative offset prints sign-extended: -50 mV shows as
        // 0xFFFFFFCE.
        Trace("CurrentVfItem.VfSettings.VoltageOffset  = 0x%X\n",
              uint32_t(int32_t(vf.VoltageOffset)));
    } else {
        Trace("VfItem.VfSettings.VoltageTargetMode  = 0x%X\n", uint32_t(vf.VoltageTargetMode));
        Trace("VfItem.VfSettings.VoltageTarget  = 0x%X\n", uint32_t(vf.VoltageTarget));
        Trace("VfItem.VfSettings.MaxOcRatio  = 0x%X\n", uint32_t(vf.MaxOcRatio));
        Trace("VfItem.VfSettings.VoltageOffset  = 0x%X\n", uint32_t(int32_t(vf.VoltageOffset)));
    }
}

// Keys equal entry numbers, so key * kEntryWords + kCountWord finds the count for a key: key 1
// leads to word 13.
constexpr uint32_t kCountWord = 6;  // of an entry

// Widens the domain to 32 bits and gives kNoDomain for an unknown id; callers test for that before
// they narrow the result to uint8_t.
uint32_t DomainOfId(uint32_t id) {
    const DomainRules* rules = RulesOfId(id);
    return rules == nullptr ? kNoDomain : rules->domain;
}

}  // namespace

C_GROUP3_CPU_INTERNAL_VOLTAGE::C_GROUP3_CPU_INTERNAL_VOLTAGE(const ItemDescriptor& d)
    : C_ITEM(d), valueList{} {
    // The L2 item becomes internal when the efficient-core count is 0. The count starts zeroed, so
    // a missing count item has the same effect. That item has to be available by now, which is why
    // the catalogue lists it earlier.
    if (descriptor.id == kL2Id) {
        ItemStatus count = {};
        if (C_ITEM* item = ItemReference(kEfficientCoreCountId)) {
            item->GetItem(&count);
        }
        if (count.value == 0) {
            descriptor.flags |= ITEM_FLAG_INTERNAL;
        }
    }
    // An unknown id still gets a complete list, built from the core row, but its gets and sets
    // fail in DomainOfId.
    const DomainRules& r = RulesOfId(descriptor.id) ? *RulesOfId(descriptor.id) : kDomains[0];
    const int32_t flags = int32_t(ITEM_FLAG_BIT27);
    // The value word stays 0 until the first successful get. The row order must follow the key
    // numbers, because a set finds an entry by multiplying its key.
    const int32_t entries[kEntries][kEntryWords] = {
        {int32_t(kKeyOffset), 0, flags, 0, int32_t(r.offsetMinimum), 1, r.offsetCount},
        {int32_t(kKeyTarget), 0, flags, r.targetDefault, r.targetBase, 1, r.targetCount},
        {int32_t(kKeyMode), 0, flags, 0, 0, 1, 2},
    };
    for (uint32_t e = 0; e < kEntries; ++e) {
        for (uint32_t w = 0; w < kEntryWords; ++w) {
            valueList[e * kEntryWords + w] = entries[e][w];
        }
    }
    // Word 21, just after the three entries. It is stored as -1 and becomes 0xFFFFFFFF again when
    // a get casts it to unsigned.
    valueList[kListWords - 1] = int32_t(kEndOfList);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem(ItemStatus* status) {
    const uint32_t domain = DomainOfId(descriptor.id);
    if (domain == kNoDomain) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    GetInternalVoltage(status, uint8_t(domain));
    Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x%08X\n", descriptor.id);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem(ItemStatus* status) {
    const uint32_t domain = DomainOfId(descriptor.id);
    if (domain == kNoDomain) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    SetInternalVoltage(status, uint8_t(domain));
    Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x%08X\n", descriptor.id);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage(ItemStatus* status, uint8_t domain) {
    Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage\n");
    const DomainRules* rules = RulesOfDomain(domain);
    if (rules == nullptr) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    OcMailboxSequence sequence;  // the value list in the object is shared too
    VfItem vf = {.Param2 = 0, .DomainId = domain};
    OcRequest request;
    request.transport = GetVfItem(&vf, &request.completion);
    // Leaving here keeps the value words of the last successful read, as the record holds nothing
    // from the processor.
    if (!request.Ok()) {
        Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x%x \n",
              request.Code());
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // A setting outside an entry's range (an offset of -1000 mV, a negative system-agent
    // offset, a high target) is reported as the nearest index inside it, so no value word can
    // read as the list's end mark or as an index the entry does not offer.
    const int32_t read[kEntries] = {OffsetIndex(*rules, vf.VfSettings.VoltageOffset),
                                    TargetIndex(*rules, vf.VfSettings.VoltageTarget),
                                    vf.VfSettings.VoltageTargetMode};
    const int32_t real[kEntries] = {vf.VfSettings.VoltageOffset, vf.VfSettings.VoltageTarget,
                                    vf.VfSettings.VoltageTargetMode};
    // Only word 1 of each entry changes; the count word it is limited by stays as constructed. The
    // unconverted reading is passed along beside the index.
    for (uint32_t e = 0; e < kEntries; ++e) {
        valueList[e * kEntryWords + 1] =
            ReportedIndex("C_GROUP3_CPU_INTERNAL_VOLTAGE", descriptor.id, read[e],
                          valueList[e * kEntryWords + kCountWord], real[e]);
    }
    // A short buffer gets no partial copy and keeps its dataSize, although the object's own value
    // words are already refreshed. A larger one has dataSize reduced to the 88 bytes written.
    if (status->dataSize < kListBytes || status->data == nullptr) {
        status->status = ITEM_STATUS_BUFFER_TOO_SMALL;
    } else {
        for (uint32_t i = 0; i < kListWords; ++i) {
            status->data[i] = uint32_t(valueList[i]);
        }
        status->dataSize = kListBytes;
        status->status = ITEM_STATUS_OK;
    }
    TraceSettings(true, vf.VfSettings);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage(ItemStatus* status, uint8_t domain) {
    Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage\n");
    const DomainRules* rules = RulesOfDomain(domain);
    if (rules == nullptr) {
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    // The whole block is checked before the first mailbox request: all pairs or none.
    const uint32_t words = status->data == nullptr ? 0 : status->dataSize / 4;
    for (uint32_t i = 0; i + 1 < words && status->data[i] != kEndOfList; i += 2) {
        const uint32_t key = status->data[i];
        const uint32_t index = status->data[i + 1];
        if (key < kEntries &&
            (int32_t(index) < 0 || int32_t(index) >= valueList[key * kEntryWords + kCountWord])) {
            RefuseValue(status, "C_GROUP3_CPU_INTERNAL_VOLTAGE", descriptor, index);
            return;
        }
    }
    OcMailboxSequence sequence;
    // The FIVR configuration is cleared of FlagBit3 on the way; its failures are traced and the
    // voltage write goes on. The configuration is written back only when it was read, so a
    // failed read cannot clear the FlagBit2 the processor holds.
    FivrConfig fivr = {};
    OcRequest request;
    request.transport = GetFivrConfig(&fivr, &request.completion);
    if (!request.Ok()) {
        Trace("GetFivrConfig error!!! error code:0x%x \n", request.Code());
    } else {
        fivr.FlagBit3 = 0;
        request = {};
        request.transport = SetFivrConfig(fivr, &request.completion);
        if (!request.Ok()) {
            Trace("SetFivrConfig error!!! error code:0x%x \n", request.Code());
        }
    }

    VfItem vf = {.Param2 = 0, .DomainId = domain};
    request = {};
    request.transport = GetVfItem(&vf, &request.completion);
    if (!request.Ok()) {
        Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x%x \n",
              request.Code());
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    for (uint32_t i = 0; i < words && status->data[i] != kEndOfList; i += 2) {
        if (i + 1 >= words) {
            break;  // a key without its value
        }
        const uint32_t key = status->data[i];
        const uint32_t index = status->data[i + 1];
        if (domain == ocmailbox::kDomainSystemAgent) {
            Trace("*ptr  : 0x%X, *(ptr + 1) : 0x%X\n", key, index);
        } else {
            Trace("*ptr  : 0x%X, *(ptr + 1)  : 0x%X\n", key, index);
        }
        if (key == kKeyOffset) {
            vf.VfSettings.VoltageOffset = OffsetFromIndex(*rules, index);
        } else if (key == kKeyTarget) {
            vf.VfSettings.VoltageTarget = TargetFromIndex(*rules, index);
        } else if (key == kKeyMode) {
            vf.VfSettings.VoltageTargetMode = uint8_t(index);
        }
    }
    vf.Param2 = 0;
    TraceSettings(false, vf.VfSettings);
    uint64_t flexRatio = 0;
    ReadMsr(cpumsr::kFlexRatio, &flexRatio);
    if (cpumsr::UnlockField(flexRatio) != cpumsr::kUnlocked &&
        vf.VfSettings.VoltageTargetMode == 0) {
        vf.VfSettings.VoltageTarget = 0;
    }
    request = {};
    request.transport = SetVfItem(vf, &request.completion);
    if (!request.Ok()) {
        Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error code:0x%x \n",
              request.Code());
        status->status = ITEM_STATUS_FAILED;
        return;
    }
    status->status = ITEM_STATUS_OK;
}
