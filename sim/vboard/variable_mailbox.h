// The firmware's variable mailbox service (SMI 0x90): it reads a request from the RAMB buffer
// and gets or sets one field of a variable.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/vboard/board.h"
#include "sim/vboard/physical_memory.h"
#include "sim/vboard/variable_store.h"

namespace vboard {

// Serves the request at offset 0 of the buffer and returns what the firmware saw.
MailboxRecord ServeMailboxRequest(PhysicalMemory& memory, uint64_t bufferAddress,
                                  VariableStore& variables);

}  // namespace vboard
