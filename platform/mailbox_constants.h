// The firmware variable mailbox as the product reaches it: request commands, the SMI value
// raised on the FADT's SMI command port, and the DSDT object that names the buffer.
#pragma once
#include <cstdint>

#include "platform/mailbox_request.h"

namespace mailbox {

constexpr uint32_t kCommandGet = 0x80000006;
constexpr uint32_t kCommandSet = 0x80000007;
constexpr uint8_t kSmiValue = 0x90;                  // written to the FADT's SMI command port
constexpr uint32_t kBufferLength = 0x10000;          // the RAMB buffer
constexpr uint32_t kMaxNameLength = kNameUnits - 1;  // keeps a terminating zero
constexpr char kDsdtName[] = "RAMB";

}  // namespace mailbox
