#include "plugin/framework/variable_items.h"

#include "platform/mailbox.h"
#include "platform/trace_sink.h"
#include "plugin/framework/item_range.h"

bool C_VARIABLE_ITEM::Fits(uint32_t value) const {
    return size >= 4 || value >> (8 * size) == 0;
}

// A value the field cannot hold is refused before the cache or the variable is touched: stored
// cut to the field's width it would read back as another setting. The range check of the
// cached class comes first, so a value outside the published range keeps that refusal.
void C_VARIABLE_ITEM::SetItem(ItemStatus* status) {
    if (IsValidIndex(descriptor, status->value) && !Fits(status->value)) {
        RefuseValue(status, "C_VARIABLE_ITEM", descriptor, status->value);
        return;
    }
    C_CACHED_ITEM::SetItem(status);
}

bool C_VARIABLE_ITEM::ReadValue(uint32_t* result) {
    const VariableTransfer read = GetFirmwareVariable(variableName, guid, offset, size);
    if (!read.transferred) {
        // The caller's result is left as it was.
        return false;
    }
    *result = size == 1 ? read.value & 0xFF : size == 2 ? read.value & 0xFFFF : read.value;
    return true;
}

bool C_VARIABLE_ITEM::WriteValue(uint32_t value) {
    if (!Fits(value)) {
        return false;
    }
    return SetFirmwareVariable(variableName, guid, offset, size, value);
}

C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK(const ItemDescriptor& d, uint32_t size, uint32_t offset)
    : C_OCMR_ITEM(d, size, offset) {
    Trace("C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK");
}

void C_OCMR_ITEM_BCLK::GetItem(ItemStatus* status) {
    status->status = ITEM_STATUS_OK;
}

void C_OCMR_ITEM_BCLK::SetItem(ItemStatus* status) {
    status->status = ITEM_STATUS_OK;
}
