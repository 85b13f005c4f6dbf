/*
 * Moves an item's value to and from its field of a firmware variable, using the name, GUID, offset
 * and size fixed at construction. The base-clock item overrides the get and set calls and never
 * reaches that path.
 */
#include "plugin/framework/variable_items.h"

#include "platform/mailbox.h"
#include "platform/trace_sink.h"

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
