// CPU-internal voltages, one item per mailbox domain: offset, target and target mode travel
// together as a block in ItemStatus.data.
#pragma once
#include <cstdint>

#include "plugin/framework/item_base.h"

namespace internalvoltage {

constexpr uint32_t kCoreId = 0x030D0012;
constexpr uint32_t kSystemAgentId = 0x030D0022;
constexpr uint32_t kL2Id = 0x030D0026;
constexpr uint32_t kCacheId = 0x030D0028;
constexpr uint32_t kEfficientCoreCountId = 0x0300FF21;

constexpr uint32_t kKeyOffset = 0;
constexpr uint32_t kKeyTarget = 1;
constexpr uint32_t kKeyMode = 2;
constexpr uint32_t kEndOfList = 0xFFFFFFFF;

constexpr uint32_t kEntries = 3;
constexpr uint32_t kEntryWords = 7;  // key, value, flags, default, minimum, step, count
constexpr uint32_t kListWords = kEntries * kEntryWords + 1;
constexpr uint32_t kListBytes = kListWords * 4;  // 88
static_assert(kListBytes == 88);

}  // namespace internalvoltage

class C_GROUP3_CPU_INTERNAL_VOLTAGE : public C_ITEM {
public:
    explicit C_GROUP3_CPU_INTERNAL_VOLTAGE(const ItemDescriptor& d);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;
    void GetInternalVoltage(ItemStatus* status, uint8_t domain);
    void SetInternalVoltage(ItemStatus* status, uint8_t domain);

private:
    int32_t valueList[internalvoltage::kListWords];
};
