// What the backend learns about the machine before it touches anything: the firmware's ACPI
// facts (SMI command port, PM1a event block, FACS, RAMB buffer, PCI configuration window), the
// SMBus host's I/O base and the System RAM ranges, read through the seam table.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/linuxhw/sys.h"

namespace linuxhw {

struct Range {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
    bool Overlaps(uint64_t from, uint64_t length) const {
        return length != 0 && from <= last && from + length - 1 >= first;
    }
    bool Holds(uint64_t from, uint64_t length) const {
        return length != 0 && from >= first && from + length - 1 <= last;
    }
};

struct MachineFacts {
    bool fadtRead = false;
    uint16_t smiCommandPort = 0;
    uint16_t pm1aEventPort = 0;
    std::vector<Range> facs;  // the FACS at its 32-bit and 64-bit FADT addresses
    std::optional<uint32_t> ramb;
    std::optional<Range> pciWindow;  // segment 0 of MCFG: its buses' part of the window
    uint64_t pciBase = 0;            // the window's address of bus 0, function 0, register 0
    uint16_t smbusBase = 0;          // 0: no SMBus host found
    // System RAM of /proc/iomem; iomemKnown is false when the ranges read as zeros (not root)
    // or the file cannot be read, and then no range counts as safe to map.
    std::vector<Range> systemRam;
    bool iomemKnown = false;
};

// The whole content of a file below the seam's root, or nullopt.
std::optional<std::vector<uint8_t>> ReadWholeFile(const Sys& sys, const std::string& path);

// /sys/firmware/acpi/tables/NAME, NAME the table's four-character signature.
std::optional<std::vector<uint8_t>> ReadAcpiTableFile(const Sys& sys, const std::string& name);

// The sysfs configuration file of one PCI function of segment 0.
std::string PciConfigPath(const Sys& sys, uint32_t bus, uint32_t device, uint32_t function);

MachineFacts ReadMachineFacts(const Sys& sys);

// The System RAM ranges of an iomem text; known is false when the text hides the addresses.
std::vector<Range> ParseSystemRam(const std::string& iomem, bool* known);

}  // namespace linuxhw
