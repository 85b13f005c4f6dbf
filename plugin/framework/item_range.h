// The range check every SetItem makes before it touches anything: is the value one the item's
// own descriptor offers, and the one refusal all items answer when it is not.
#pragma once
#include <cstdint>

#include "plugin/framework/item_records.h"

// True when `value` is a valid index of an item whose descriptor is `d`: below `count` when the
// descriptor publishes a count, and, when it publishes an option list, the label at that index
// exists (inside the table, not null). The label table holds exactly `count` entries, so an
// option list without a count offers nothing. A descriptor with neither offers every value.
bool IsValidIndex(const ItemDescriptor& d, uint32_t value);

// Refuses a set before anything is touched: one trace line naming the class, the item id and
// the value, then status = ITEM_STATUS_FAILED.
void RefuseValue(ItemStatus* status, const char* className, const ItemDescriptor& d,
                 uint32_t value);
