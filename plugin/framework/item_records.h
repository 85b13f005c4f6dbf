// The records shared with the host: item descriptor, item status, identifiers, flags, codes.
// Their layouts are fixed to the byte; they hold 32-bit pointers, so this is an i386 header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/callconv.h"

static_assert(sizeof(void*) == 4, "the host records hold 32-bit pointers");

struct ItemDescriptor {
    uint32_t id = 0;
    const char* name = nullptr;
    uint32_t flags = 0;
    int32_t defaultValue = 0;
    uint32_t minimum = 0;  // scaled number: exponent of ten in bits 31-24, mantissa in 23-0
    int32_t step = 0;
    int32_t count = 0;
    const char* const* options = nullptr;
    int32_t lowerLimit = 0;
    int32_t upperLimit = 0;
};
static_assert(sizeof(ItemDescriptor) == 40);
static_assert(offsetof(ItemDescriptor, name) == 4 && offsetof(ItemDescriptor, minimum) == 16);
static_assert(offsetof(ItemDescriptor, options) == 28 &&
              offsetof(ItemDescriptor, upperLimit) == 36);

struct ItemStatus {
    int32_t status;
    uint32_t hostReserved0;  // belongs to the host: never read or written
    uint32_t value;
    uint32_t operation;
    uint32_t hostReserved1[2];
    uint32_t dataSize;
    uint32_t* data;
};
static_assert(sizeof(ItemStatus) == 32);
static_assert(offsetof(ItemStatus, value) == 8 && offsetof(ItemStatus, operation) == 12);
static_assert(offsetof(ItemStatus, dataSize) == 24 && offsetof(ItemStatus, data) == 28);

constexpr int32_t ITEM_STATUS_INVALID = -1;
constexpr int32_t ITEM_STATUS_FAILED = 0;
constexpr int32_t ITEM_STATUS_OK = 1;
constexpr int32_t ITEM_STATUS_NOT_SUPPORTED = 2;
constexpr int32_t ITEM_STATUS_DEFAULT = 33;
constexpr int32_t ITEM_STATUS_BUFFER_TOO_SMALL = 64;
constexpr int32_t ITEM_STATUS_DEFAULT_BIT = 0x20;

constexpr uint32_t ITEM_OPERATION_SAVE = 1u << 0;
constexpr uint32_t ITEM_OPERATION_APPLY = 1u << 1;

constexpr uint32_t ITEM_FLAG_HIDDEN = 0x40000000;
constexpr uint32_t ITEM_FLAG_READ_ONLY = 0x20000000;
constexpr uint32_t ITEM_FLAG_BIT27 = 0x08000000;
constexpr uint32_t ITEM_FLAG_INTERNAL = 0x04000000;

// Identifier: group in bits 31-24, kind in 23-16, index in 15-0.
constexpr uint32_t ItemGroup(uint32_t id) {
    return id >> 24;
}
constexpr uint32_t ItemKind(uint32_t id) {
    return (id >> 16) & 0xFF;
}
constexpr uint32_t GroupHeaderId(uint32_t group) {
    return group << 24 | 0x000600A0;
}

constexpr uint32_t ITEM_KIND_FREQUENCY = 0x01;
constexpr uint32_t ITEM_KIND_VOLTAGE = 0x02;
constexpr uint32_t ITEM_KIND_TEMPERATURE = 0x03;
constexpr uint32_t ITEM_KIND_FAN_SPEED = 0x04;
constexpr uint32_t ITEM_KIND_NUMBER = 0x06;
constexpr uint32_t ITEM_KIND_SWITCH = 0x07;
constexpr uint32_t ITEM_KIND_OPTIONS = 0x08;
constexpr uint32_t ITEM_KIND_BLOCK = 0x0D;

// Host callbacks: C calling convention, one pointer argument, no result.
using DescriptorCallback = void(PLATFORM_CDECL*)(ItemDescriptor*);
using StatusCallback = void(PLATFORM_CDECL*)(ItemStatus*);
