// Calls of an item's callbacks with records prepared as a host does: zeroed, and for block
// items a word buffer that grows while the item asks for more.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/items/item_info.h"

namespace knobs {

// Each callback takes a pointer to the host's descriptor or status record.
using CallbackFunction = void (*)(void*);

// The descriptor with its name and label table copied out (null labels kept as gaps).
ItemInfo CallDescribe(CallbackFunction describe);

// Block items get 256 words filled with the end mark 0xFFFFFFFF, quadrupled up to 65536
// while the item answers ITEM_STATUS_BUFFER_TOO_SMALL; the words before the mark, and within
// the dataSize the item left, are kept.
ItemAnswer CallGet(CallbackFunction get, bool block);
ItemAnswer CallSet(CallbackFunction set, uint32_t value, uint32_t operation);
// A set of a block item: `value` 0, `data` at a copy of the block's buffer, `dataSize` as the
// block says.
ItemAnswer CallSetBlock(CallbackFunction set, const Block& block, uint32_t operation);

}  // namespace knobs
