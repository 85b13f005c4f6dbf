// How the power items reach other items: by identifier, through their GetItem and SetItem.
#pragma once
#include <cstdint>

#include "plugin/framework/chain.h"

namespace poweritems {

inline ItemStatus Record(uint32_t value, uint32_t operation) {
    ItemStatus record = {};
    record.status = ITEM_STATUS_INVALID;
    record.value = value;
    record.operation = operation;
    return record;
}

// An item took the request or answered a reading.
inline bool Answered(const ItemStatus& record) {
    return record.status == ITEM_STATUS_OK || record.status == ITEM_STATUS_DEFAULT;
}

// Reads an item's value; false when the item was not built or its get failed.
inline bool Read(uint32_t id, uint32_t* value) {
    C_ITEM* item = ItemReference(id);
    if (item == nullptr) {
        return false;
    }
    ItemStatus record = Record(0, 0);
    item->GetItem(&record);
    *value = record.value;
    return Answered(record);
}

// The value an item answers, whatever its status; 0 when the item was not built.
inline uint32_t ValueOf(uint32_t id) {
    uint32_t value = 0;
    Read(id, &value);
    return value;
}

// Passes the record to the item's SetItem; nothing happens when the item was not built.
inline void SetThrough(uint32_t id, ItemStatus* record) {
    if (C_ITEM* item = ItemReference(id)) {
        item->SetItem(record);
    }
}

// Save that says whether the item took the value; false also when the item was not built.
inline bool Saved(uint32_t id, uint32_t value) {
    ItemStatus record = Record(value, ITEM_OPERATION_SAVE);
    SetThrough(id, &record);
    return Answered(record);
}

inline void Save(uint32_t id, uint32_t value) {
    Saved(id, value);
}

}  // namespace poweritems
