// Firmware variable mailbox: one field of a firmware variable per request, through the RAMB
// buffer announced in the DSDT and a software SMI on the FADT's SMI command port.
#pragma once
#include <cstdint>

#include "platform/guid.h"

constexpr uint32_t kMailboxNotFound = 0xFFFFFFFF;

// What a request did: the value read (0 when nothing was read) and whether the request reached
// the firmware at all. Reported per call, since items call from several threads.
struct VariableTransfer {
    uint32_t value;
    bool transferred;
};

VariableTransfer GetFirmwareVariable(const uint16_t* name, const Guid* guid, uint32_t offset,
                                     uint32_t size);
bool SetFirmwareVariable(const uint16_t* name, const Guid* guid, uint32_t offset, uint32_t size,
                         uint32_t value);
uint32_t LocateMailbox();
