// The 272-byte request record of the firmware variable mailbox (the RAMB buffer).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/guid.h"

namespace mailbox {

constexpr uint32_t kCommandGet = 0x80000006;
constexpr uint32_t kCommandSet = 0x80000007;
constexpr uint8_t kSmiValue = 0x90;                  // written to the FADT's SMI command port
constexpr uint32_t kBufferLength = 0x10000;          // the RAMB buffer
constexpr uint32_t kNameUnits = 120;                 // UTF-16 units of varName
constexpr uint32_t kMaxNameLength = kNameUnits - 1;  // keeps a terminating zero
constexpr char kDsdtName[] = "RAMB";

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
static_assert(offsetof(Request, command) == 12 && offsetof(Request, vendorGuid) == 16);
static_assert(offsetof(Request, varName) == 32);

}  // namespace mailbox
