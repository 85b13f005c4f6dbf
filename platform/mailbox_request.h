// The 272-byte request record of the firmware variable mailbox (the RAMB buffer). Every field
// offset and the size are pinned; the command values and the buffer's facts live elsewhere.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/guid.h"

namespace mailbox {

constexpr uint32_t kNameUnits = 120;  // UTF-16 units of varName

#pragma pack(push, 1)
struct Request {
    uint32_t fieldOffset;
    uint32_t fieldSize;
    uint32_t fieldData;
    uint32_t command;
    Guid vendorGuid;
    uint16_t varName[kNameUnits];
};
#pragma pack(pop)

static_assert(sizeof(Request) == 272);
static_assert(offsetof(Request, fieldOffset) == 0 && offsetof(Request, fieldSize) == 4);
static_assert(offsetof(Request, fieldData) == 8 && offsetof(Request, command) == 12);
static_assert(offsetof(Request, vendorGuid) == 16 && offsetof(Request, varName) == 32);
static_assert(sizeof(Request::varName) == 240);

}  // namespace mailbox
