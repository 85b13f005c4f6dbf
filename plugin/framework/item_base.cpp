#include "plugin/framework/item_base.h"

#include <atomic>

#include "plugin/framework/item_range.h"

void C_ITEM::GetDescriptor(ItemDescriptor* out) {
    *out = descriptor;
}

void C_ITEM::GetItem(ItemStatus* status) {
    status->status = ITEM_STATUS_NOT_SUPPORTED;
}

void C_ITEM::SetItem(ItemStatus* status) {
    status->status = ITEM_STATUS_NOT_SUPPORTED;
}

void C_VALUE_ITEM::GetItem(ItemStatus* status) {
    status->value = uint32_t(fixedValue);
    status->status = ITEM_STATUS_OK;
}

void C_VALUE_ITEM::SetItem(ItemStatus* status) {
    status->status = ITEM_STATUS_NOT_SUPPORTED;
}

void C_CONST_ITEM::GetItem(ItemStatus* status) {
    status->value = uint32_t(descriptor.defaultValue);
    status->status = ITEM_STATUS_OK;
}

void C_CONST_ITEM::SetItem(ItemStatus* status) {
    status->status = ITEM_STATUS_NOT_SUPPORTED;
}

uint32_t C_CACHED_ITEM::LoadCache() const {
    return std::atomic_ref<const uint32_t>(cachedValue).load(std::memory_order_relaxed);
}

void C_CACHED_ITEM::StoreCache(uint32_t value) {
    std::atomic_ref<uint32_t>(cachedValue).store(value, std::memory_order_relaxed);
}

// The stored value is read once and then answered from the cache. When the read never reached
// the storage the item fails and the cache stays empty, so the next get tries again.
void C_CACHED_ITEM::GetItem(ItemStatus* status) {
    uint32_t value = LoadCache();
    if (value == kCacheEmpty) {
        if (!ReadValue(&status->value)) {
            status->value = 0;
            status->status = ITEM_STATUS_FAILED;
            return;
        }
        value = status->value;
        StoreCache(value);
    }
    status->value = value;
    status->status = ITEM_STATUS_OK;
    if (value == uint32_t(descriptor.defaultValue)) {
        status->status |= ITEM_STATUS_DEFAULT_BIT;
    }
}

// A value the descriptor does not offer is refused whatever the operation, before the cache or
// the storage is touched.
void C_CACHED_ITEM::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_CACHED_ITEM", descriptor, status->value);
        return;
    }
    if ((status->operation & ITEM_OPERATION_SAVE) != 0) {
        StoreCache(status->value);
        if (!WriteValue(status->value)) {
            StoreCache(kCacheEmpty);
            status->status = ITEM_STATUS_FAILED;
            return;
        }
    }
    status->status = ITEM_STATUS_OK;
}

bool C_CACHED_ITEM::ReadValue(uint32_t* result) {
    *result = kCacheEmpty;
    return true;
}

bool C_CACHED_ITEM::WriteValue(uint32_t) {
    return true;
}
