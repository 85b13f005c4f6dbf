// The firmware's variable mailbox service (SMI 0x90): it reads a request from the RAMB buffer
// and gets or sets one field of a variable.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/vboard/board.h"
#include "sim/vboard/physical_memory.h"
#include "sim/vboard/variable_store.h"

namespace vboard {

// The mailbox contract of this board's firmware.
namespace mailbox_hw {
constexpr uint32_t kCommandGet = 0x80000006;
constexpr uint32_t kCommandSet = 0x80000007;
constexpr uint8_t kSmiValue = 0x90;          // software SMI that serves the buffer's request
constexpr uint32_t kBufferLength = 0x10000;  // 64 KiB
constexpr char kBufferName[] = "RAMB";       // DSDT object holding the buffer's address
}  // namespace mailbox_hw

// Serves the request at offset 0 of the buffer and returns what the firmware saw.
MailboxRecord ServeMailboxRequest(PhysicalMemory& memory, uint64_t bufferAddress,
                                  VariableStore& variables);

}  // namespace vboard
