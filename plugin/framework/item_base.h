// The item base class and the general classes without hardware knowledge: fixed values,
// constants and cached values. Virtual slots: GetDescriptor, GetItem, SetItem, then
// ReadValue and WriteValue from C_CACHED_ITEM on.
#pragma once
#include <cstdint>

#include "plugin/framework/item_records.h"

class C_ITEM {
public:
    explicit C_ITEM(const ItemDescriptor& d) : descriptor(d) {}
    virtual void GetDescriptor(ItemDescriptor* out);
    virtual void GetItem(ItemStatus* status);
    virtual void SetItem(ItemStatus* status);

protected:
    ItemDescriptor descriptor;
};

class C_VALUE_ITEM : public C_ITEM {
public:
    C_VALUE_ITEM(const ItemDescriptor& d, int32_t value) : C_ITEM(d), fixedValue(value) {}
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    int32_t fixedValue;
};

class C_CONST_ITEM : public C_ITEM {
public:
    explicit C_CONST_ITEM(const ItemDescriptor& d) : C_ITEM(d) {}
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;
};

constexpr uint32_t kCacheEmpty = 0xFFFFFFFF;

class C_CACHED_ITEM : public C_ITEM {
public:
    explicit C_CACHED_ITEM(const ItemDescriptor& d) : C_ITEM(d) {}
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;
    // Both answer false when the plug-in knows the stored value was not reached at all.
    virtual bool ReadValue(uint32_t* result);
    virtual bool WriteValue(uint32_t value);

protected:
    uint32_t LoadCache() const;
    void StoreCache(uint32_t value);

private:
    uint32_t cachedValue = kCacheEmpty;  // several host threads: accessed atomically
};
