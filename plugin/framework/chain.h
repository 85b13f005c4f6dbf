// A registration chain is a table of links; each row reads like the catalogue: the descriptor
// fields, the item class and its constructor arguments. The per-link steps live in
// registration.cpp, so adding an item is adding a row.
#pragma once
#include <cstdint>
#include <new>
#include <span>

#include "plugin/framework/item_base.h"

enum class LinkKind : uint8_t { Public, Internal };

using BuildItemFn = C_ITEM* (*)(void* block, const ItemDescriptor& descriptor);

struct Link {
    ItemDescriptor descriptor;
    LinkKind kind;
    uint32_t objectSize;
    BuildItemFn build;
};

using Chain = std::span<const Link>;

template <class T, auto... Args>
C_ITEM* BuildItem(void* block, const ItemDescriptor& descriptor) {
    // Objects sit back to back in the arena; every item class is 4-byte aligned at most.
    static_assert(alignof(T) <= 4 && sizeof(T) % alignof(T) == 0);
    return new (block) T(descriptor, Args...);
}

template <class T, auto... Args>
constexpr Link Public(const ItemDescriptor& descriptor) {
    return {descriptor, LinkKind::Public, sizeof(T), &BuildItem<T, Args...>};
}

template <class T, auto... Args>
constexpr Link Internal(uint32_t id) {
    return {{.id = id}, LinkKind::Internal, sizeof(T), &BuildItem<T, Args...>};
}

// The first link of most chains: a hidden, unnamed constant item.
constexpr Link GroupHeader(uint32_t group, int32_t value) {
    return Public<C_CONST_ITEM>(
        {.id = GroupHeaderId(group), .flags = ITEM_FLAG_HIDDEN, .defaultValue = value});
}

// Chains in registration order (catalogue.cpp).
constexpr uint32_t kChainCount = 12;
extern const Chain* const kChains[kChainCount];  // null: a chain without items

// Room for every link of the full catalogue.
constexpr uint32_t kMaxLinks = 155;

// The reference of the link whose row has this identifier; null before that link ran.
C_ITEM* ItemReference(uint32_t id);

// Runs every chain once, in order (the entry point on process attach).
void RunRegistrationChains();
