// The firmware's ACPI tables and the BIOS area that holds the RSDP, built into board memory
// from the shared layout declarations.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/vboard/physical_memory.h"
#include "sim/vboard/rsdp_candidates.h"

namespace vboard {

struct AcpiSettings {
    bool rsdpPresent = true;
    uint32_t rsdpAddress = 0x000F6A30;
    uint8_t rsdpRevision = 0;                    // 0: the 20-byte 1.0 form; 2: the 36-byte 2.0 form
    std::vector<RsdpDecoy> rsdpDecoys;           // stale candidates with broken checksums
    uint32_t tablesAddress = 0x7AF00000;         // 64 KiB of RAM holding every table
    std::optional<uint32_t> rsdtClaimedEntries;  // length field claims this many entries
    std::string fadtSignature = "FACP";
    bool rambPresent = true;  // the DSDT declares Name(RAMB, ...)
    uint32_t rambAddress = 0x7AE00000;
    uint16_t smiCommandPort = 0xB2;
    uint16_t pm1aEventBlock = 0x1800;
    // Name(XXXX, address) objects of the firmware's flash buffers, appended to the DSDT.
    std::vector<std::pair<std::string, uint32_t>> firmwareNames;
};

// The BIOS area (0xE0000-0xFFFFF) and the two firmware-reserved blocks.
constexpr uint64_t kBiosAreaBase = 0xE0000;
constexpr uint64_t kBiosAreaSize = 0x20000;
constexpr uint32_t kTablesRegionSize = 0x10000;

struct AcpiTable {
    uint32_t signature;
    uint64_t address;
    uint32_t length;
};

struct AcpiLayout {
    uint64_t rsdp = 0;  // 0 when absent
    uint64_t rsdt = 0;
    uint64_t fadt = 0;
    uint64_t dsdt = 0;
    uint64_t facs = 0;
    uint64_t ramb = 0;  // 0 when the DSDT does not declare it
    uint64_t globalLockWord = 0;
    std::vector<AcpiTable> tables;  // what GetSystemFirmwareTable can answer
};

// Adds the BIOS area, the tables region and the RAMB buffer to memory and fills them.
// Throws std::invalid_argument for settings that cannot be built.
AcpiLayout BuildAcpi(PhysicalMemory& memory, const AcpiSettings& settings);

}  // namespace vboard
