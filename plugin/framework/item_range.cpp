#include "plugin/framework/item_range.h"

#include "platform/trace_sink.h"

bool IsValidIndex(const ItemDescriptor& d, uint32_t value) {
    const bool hasCount = d.count != 0;
    const bool hasOptions = d.options != nullptr;
    if (!hasCount && !hasOptions) {
        return true;
    }
    // The value travels as 32 bits; a negative index is as far outside as a large one.
    if (int32_t(value) < 0 || int32_t(value) >= d.count) {
        return false;
    }
    return !hasOptions || d.options[value] != nullptr;
}

void RefuseValue(ItemStatus* status, const char* className, const ItemDescriptor& d,
                 uint32_t value) {
    Trace("%s::SetItem refused value %d for item %08X\n", className, value, d.id);
    status->status = ITEM_STATUS_FAILED;
}
