// Temperature sources of the fan controllers: software temperatures, the choice of up to
// three sources per controller, and the host's GPU temperature.
#pragma once
#include <cstdint>

#include "plugin/framework/item_base.h"

namespace fan {
constexpr uint32_t kSioFanSourceId = 0x04060022;
constexpr uint32_t kMultiSourceSwitchId = 0x040D002B;
constexpr uint32_t kGpuTemperatureId = 0x0406002C;
}  // namespace fan

enum class FanSourceMode : uint8_t { Single, Multi };

// Programs a controller's sources under the global lock (1000 ms). A source of 0 in slot 2
// or 3 is "none" only through `given`. A fan number outside the header table changes nothing.
// False when nothing was programmed (no such fan, or the lock was not obtained).
bool ApplyFanTempSources(FanSourceMode mode, uint32_t fanNumber, uint32_t source1, uint32_t source2,
                         uint32_t source3, uint32_t given);

class C_FAN_SOURCE_ITEM : public C_ITEM {
public:
    explicit C_FAN_SOURCE_ITEM(const ItemDescriptor& d) : C_ITEM(d) {}
    // Block of word pairs (fan number, temperature) ended by 0xFFFFFFFF or by dataSize.
    void SetItem(ItemStatus* status) override;
};

class C_FAN_MULTI_SOURCE_ITEM : public C_ITEM {
public:
    explicit C_FAN_MULTI_SOURCE_ITEM(const ItemDescriptor& d) : C_ITEM(d) {}
    // Block: fan number, then one to three source item identifiers.
    void SetItem(ItemStatus* status) override;
};

constexpr int32_t kStoredValueNone = -1;

class C_STORED_VALUE_ITEM : public C_ITEM {
public:
    explicit C_STORED_VALUE_ITEM(const ItemDescriptor& d) : C_ITEM(d) {}
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    int32_t storedValue = kStoredValueNone;  // several host threads: accessed atomically
};
