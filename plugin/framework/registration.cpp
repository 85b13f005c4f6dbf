// The per-link steps and the callback triples. The host passes no context to a callback, so
// each link gets its own three entry points, generated once from the link's index.
#include <array>
#include <utility>

#include "platform/trace_sink.h"
#include "plugin/framework/arena.h"
#include "plugin/framework/chain.h"
#include "plugin/framework/host.h"

namespace {

// Slot N here, g_linkIds[N] and kTriples[N] all belong to the same link, so the three tables must
// keep one numbering.
C_ITEM* g_itemReferences[kMaxLinks];
uint32_t g_linkIds[kMaxLinks];
uint32_t g_linkCount = 0;

template <uint32_t N>
void PLATFORM_CDECL DescribeCallback(ItemDescriptor* out) {
    g_itemReferences[N]->GetDescriptor(out);
}

template <uint32_t N>
void PLATFORM_CDECL GetCallback(ItemStatus* status) {
    // Preset so that an item which returns without setting a status can be told from one that
    // answered; the trace below depends on it.
    status->status = ITEM_STATUS_INVALID;
    g_itemReferences[N]->GetItem(status);
    if (status->status == ITEM_STATUS_INVALID) {
        ItemDescriptor d;
        g_itemReferences[N]->GetDescriptor(&d);
        Trace("item %08X GetItem function return invalid status\n", d.id);
    }
}

template <uint32_t N>
void PLATFORM_CDECL SetCallback(ItemStatus* status) {
    status->status = ITEM_STATUS_INVALID;
    g_itemReferences[N]->SetItem(status);
    if (status->status == ITEM_STATUS_INVALID) {
        ItemDescriptor d;
        g_itemReferences[N]->GetDescriptor(&d);
        Trace("item %08X SetItem function return invalid status\n", d.id);
    }
}

struct CallbackTriple {
    DescriptorCallback describe;
    StatusCallback get;
    StatusCallback set;
};

// Expands to one triple per index, 0 to kMaxLinks - 1. The index is a template argument because a
// plain function pointer can't carry it at run time.
template <uint32_t... N>
constexpr auto MakeTriples(std::integer_sequence<uint32_t, N...>) {
    return std::array<CallbackTriple, sizeof...(N)>{
        CallbackTriple{&DescribeCallback<N>, &GetCallback<N>, &SetCallback<N>}...};
}

constexpr auto kTriples = MakeTriples(std::make_integer_sequence<uint32_t, kMaxLinks>{});

void RunPublicLink(uint32_t index, const Link& link) {
    ItemDescriptor descriptor = link.descriptor;
    Trace("to initialize item %08X\n", descriptor.id);
    void* block = ArenaRequest(link.objectSize);
    if (block == nullptr) {
        return;  // no room: the link builds and registers nothing, its reference stays null
    }
    C_ITEM* item = link.build(block, descriptor);
    // Stored before Register, because the callbacks dereference this slot without a null check.
    g_itemReferences[index] = item;
    // GetDescriptor is virtual, so the flags and id used below are the item's own answer, which
    // may differ from the row's.
    item->GetDescriptor(&descriptor);
    if ((descriptor.flags & ITEM_FLAG_INTERNAL) != 0) {
        Trace("register internal item %08X\n", descriptor.id);
        return;
    }
    Trace("register item %08X\n", descriptor.id);
    Register(kTriples[index].describe, kTriples[index].get, kTriples[index].set);
}

// Only the id reaches the item. The host gets no callbacks for it, so other code finds it through
// ItemReference.
void RunInternalLink(uint32_t index, const Link& link) {
    const ItemDescriptor descriptor = {.id = link.descriptor.id};
    void* block = ArenaRequest(link.objectSize);
    if (block != nullptr) {
        g_itemReferences[index] = link.build(block, descriptor);
    }
}

}  // namespace

// With duplicate ids the first link wins, even if its reference is null. A link's id is listed
// before its item is built, so a lookup of itself from its constructor gives null.
C_ITEM* ItemReference(uint32_t id) {
    for (uint32_t i = 0; i < g_linkCount; ++i) {
        if (g_linkIds[i] == id) {
            return g_itemReferences[i];
        }
    }
    return nullptr;
}

void RunRegistrationChains() {
    for (const Chain* chain : kChains) {
        if (chain == nullptr) {
            continue;
        }
        for (const Link& link : *chain) {
            if (g_linkCount == kMaxLinks) {
                return;  // the catalogue never exceeds the reference table
            }
            // The slot is used up even when the build fails, which keeps later links aligned with
            // their callbacks. Numbering runs on across chains, and null chains take no slot.
            const uint32_t index = g_linkCount++;
            g_linkIds[index] = link.descriptor.id;
            if (link.kind == LinkKind::Public) {
                RunPublicLink(index, link);
            } else {
                RunInternalLink(index, link);
            }
        }
    }
}
