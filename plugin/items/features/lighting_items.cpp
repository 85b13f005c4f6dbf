#include "plugin/items/features/lighting_items.h"

#include "platform/acpi.h"
#include "platform/trace_sink.h"
#include "plugin/framework/chain.h"
#include "plugin/framework/item_range.h"

namespace {

// Stands for a byte that could not be read at load; the next get reads it again.
constexpr int32_t kNotRead = -1;

// Reads the field through the cached get, as construction does for both classes; kNotRead
// when the firmware was not reached.
int32_t ReadField(C_VARIABLE_ITEM& item) {
    ItemStatus status = {};
    item.C_CACHED_ITEM::GetItem(&status);
    return status.status == ITEM_STATUS_FAILED ? kNotRead : int32_t(status.value);
}

void AnswerNotRead(ItemStatus* status) {
    status->value = 0;
    status->status = ITEM_STATUS_FAILED;
}

struct SwitchState {
    int32_t on;
    int32_t companion;
};
constexpr SwitchState kSwitchEncoding[] = {{1, 1}, {0, 0}, {1, 0}, {0, 1}};

uint8_t EncodeSwitch(uint32_t on, int32_t companion) {
    for (uint8_t byte = 0; byte < 4; ++byte) {
        if (uint32_t(kSwitchEncoding[byte].on) == on &&
            kSwitchEncoding[byte].companion == companion) {
            return byte;
        }
    }
    return 3;  // any other switch value
}

}  // namespace

C_LED_SETTING_ITEM::C_LED_SETTING_ITEM(const ItemDescriptor& d, uint32_t size, uint32_t offset)
    : C_VARIABLE_ITEM(d, lighting::kSetupLedData.text, &variables::kSetupGuid, size, offset),
      currentValue(ReadField(*this)) {}

void C_LED_SETTING_ITEM::GetItem(ItemStatus* status) {
    if (currentValue == kNotRead) {
        currentValue = ReadField(*this);
        if (currentValue == kNotRead) {
            AnswerNotRead(status);
            return;
        }
    }
    status->value = uint32_t(currentValue);
    status->status = ITEM_STATUS_OK;
}

// The setting is reported, not changed, through the plug-in.
void C_LED_SETTING_ITEM::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_LED_SETTING_ITEM", descriptor, status->value);
        return;
    }
    status->status = ITEM_STATUS_OK;
}

C_LED_SWITCH_ITEM::C_LED_SWITCH_ITEM(const ItemDescriptor& d, uint32_t size, uint32_t offset)
    : C_VARIABLE_ITEM(d, lighting::kSetupLedData.text, &variables::kSetupGuid, size, offset),
      storedByte(ReadField(*this)) {
    if (C_ITEM* glim = ItemReference(lighting::kGlimWdlId)) {
        ItemStatus status = {};
        glim->GetItem(&status);
        glimAtLoad = int32_t(status.value);
    }
}

void C_LED_SWITCH_ITEM::GetItem(ItemStatus* status) {
    if (storedByte == kNotRead) {
        storedByte = ReadField(*this);
        if (storedByte == kNotRead) {
            AnswerNotRead(status);
            return;
        }
    }
    if (storedByte >= 0 && storedByte < 4) {
        status->value = uint32_t(kSwitchEncoding[storedByte].on);
        companionFlag = kSwitchEncoding[storedByte].companion;
    } else {
        status->value = 0;  // a byte the encoding does not know reads as off
    }
    status->status = ITEM_STATUS_OK;
}

// The stored byte, and so the value shown, changes only when the firmware took the write.
void C_LED_SWITCH_ITEM::SetItem(ItemStatus* status) {
    if (!IsValidIndex(descriptor, status->value)) {
        RefuseValue(status, "C_LED_SWITCH_ITEM", descriptor, status->value);
        return;
    }
    if (descriptor.id == lighting::kS0SwitchId && glimAtLoad == 1) {
        // The state the switch shows needs no change, so a host that writes back what it read
        // is told it was done; any other state cannot be set.
        if (storedByte >= 0 && storedByte < 4 &&
            uint32_t(kSwitchEncoding[storedByte].on) == status->value) {
            status->status = ITEM_STATUS_OK;
            return;
        }
        Trace("C_LED_SWITCH_ITEM::SetItem item %08X is kept by the lighting setting\n",
              descriptor.id);
        status->status = ITEM_STATUS_FAILED;  // that lighting setting owns the S0 switch
        return;
    }
    const uint8_t encoded = EncodeSwitch(status->value & 0xFF, companionFlag);
    {
        GlobalLockGuard lock(kGlobalLockTimeoutMs);
        if (!lock.held()) {
            return;
        }
        if (!WriteValue(encoded)) {
            status->status = ITEM_STATUS_FAILED;
            return;
        }
    }
    storedByte = encoded;
    status->status = ITEM_STATUS_OK;
}
