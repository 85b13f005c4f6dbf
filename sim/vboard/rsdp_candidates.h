// The root system description pointer in the BIOS area: the firmware's own one, in its 1.0
// (20-byte) or 2.0 (36-byte) form, and stale candidates before it that a reader must reject.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/vboard/physical_memory.h"

namespace vboard {

// What is wrong with a stale candidate: its checksum over the first 20 bytes, or (a 2.0 form
// whose first checksum holds) its extended checksum over the whole 36 bytes.
enum class RsdpFault { Checksum, ExtendedChecksum };

struct RsdpDecoy {
    uint32_t address;
    RsdpFault fault;
    bool operator==(const RsdpDecoy&) const = default;
};

// A candidate's RSDT pointer: conventional memory that holds zeros, so a reader that accepts it
// finds no table at all.
constexpr uint32_t kDecoyRsdtAddress = 0x00008000;

// Lengths of the two forms.
constexpr uint32_t kRsdpLengthV1 = 20;
constexpr uint32_t kRsdpLengthV2 = 36;

// Writes the firmware's RSDP (revision 0: the 1.0 form, 2: the 2.0 form with no XSDT).
void WriteRsdp(PhysicalMemory& memory, uint32_t address, uint8_t revision, uint32_t rsdt);
// Writes the stale candidates. Throws std::invalid_argument when one leaves the BIOS area or
// overlaps another or the RSDP itself (rsdpLength 0: there is none).
void WriteRsdpDecoys(PhysicalMemory& memory, const std::vector<RsdpDecoy>& decoys,
                     uint32_t rsdpAddress, uint32_t rsdpLength);
const char* RsdpFaultName(RsdpFault fault);

}  // namespace vboard
