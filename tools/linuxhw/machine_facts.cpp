/*
 * Builds the backend's picture of the machine from firmware tables, PCI configuration space and
 * the kernel's memory map. ReadMachineFacts passes one MachineFacts through a reader per source,
 * and each opens its file through the Sys table. The readers do not depend on each other: a source
 * that cannot be read leaves its fields at their defaults and the rest still run. A caller
 * therefore has to check for the empty value (0, false, nullopt) before it uses a fact.
 */
#include "tools/linuxhw/machine_facts.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace linuxhw {

namespace {

// ACPI table fields the backend needs (offsets from the table's start).
constexpr size_t kHeaderLength = 36;
constexpr size_t kFadtFacs = 36;
constexpr size_t kFadtSmiCommand = 48;
constexpr size_t kFadtPm1aEvent = 56;
constexpr size_t kFadtExtendedFacs = 132;
constexpr uint64_t kFacsLength = 64;
constexpr size_t kMcfgFirstEntry = 44;
constexpr size_t kMcfgEntryLength = 16;
// Configuration space of one bus: 32 devices x 8 functions x 4096 bytes = 1 MiB.
constexpr uint32_t kPciBusSpace = 1u << 20;
constexpr uint8_t kAmlDwordPrefix = 0x0C;

// The chipset's SMBus host: PCI 0:31.4, I/O base in register 0x20 (bit 0 marks an I/O BAR).
constexpr uint32_t kSmbusDevice = 31;
constexpr uint32_t kSmbusFunction = 4;
constexpr uint64_t kSmbusBaseRegister = 0x20;
constexpr uint32_t kIoBarFlag = 0x1;
constexpr uint32_t kSmbusBaseMask = 0xFFE0;

// Copies with memcpy because table fields need not be aligned for T. A field past the end returns
// false and leaves *out as it was, so callers preset it.
template <typename T>
bool Field(const std::vector<uint8_t>& table, size_t offset, T* out) {
    if (offset + sizeof(T) > table.size()) {
        return false;
    }
    std::memcpy(out, table.data() + offset, sizeof(T));
    return true;
}

void ReadFadt(const Sys& sys, MachineFacts* facts) {
    const auto fadt = ReadAcpiTableFile(sys, "FACP");
    uint32_t facs = 0;
    uint32_t smi = 0;
    uint32_t pm1a = 0;
    // All three fields are fetched before any fact is stored, so a short table leaves fadtRead
    // false and both ports 0.
    if (!fadt || !Field(*fadt, kFadtFacs, &facs) || !Field(*fadt, kFadtSmiCommand, &smi) ||
        !Field(*fadt, kFadtPm1aEvent, &pm1a)) {
        return;
    }
    facts->fadtRead = true;
    facts->smiCommandPort = uint16_t(smi);
    facts->pm1aEventPort = uint16_t(pm1a);
    if (facs != 0) {
        facts->facs.push_back({facs, facs + kFacsLength - 1});
    }
    uint64_t extended = 0;
    // A shorter table may end before this field; that is no error, and the 32-bit address alone is
    // kept. When both addresses are equal the range is listed twice.
    if (Field(*fadt, kFadtExtendedFacs, &extended) && extended != 0) {
        facts->facs.push_back({extended, extended + kFacsLength - 1});
    }
}

// RAMB: the AML name "RAMB" followed by a dword constant, as the firmware declares it.
void ReadRamb(const Sys& sys, MachineFacts* facts) {
    const auto dsdt = ReadAcpiTableFile(sys, "DSDT");
    if (!dsdt || dsdt->size() < kHeaderLength) {
        return;
    }
    static constexpr char kName[4] = {'R', 'A', 'M', 'B'};
    // A match takes 9 bytes: 4 of name, 1 of prefix and 4 of address. The bound keeps all of them
    // inside the table.
    for (size_t k = kHeaderLength; k + 9 <= dsdt->size(); ++k) {
        if (std::memcmp(dsdt->data() + k, kName, 4) != 0) {
            continue;
        }
        uint32_t address = 0;
        if ((*dsdt)[k + 4] == kAmlDwordPrefix && Field(*dsdt, k + 5, &address) && address != 0) {
            facts->ramb = address;
        }
        return;  // the first occurrence only, as the plug-in reads it
    }
}

void ReadMcfg(const Sys& sys, MachineFacts* facts) {
    const auto mcfg = ReadAcpiTableFile(sys, "MCFG");
    if (!mcfg) {
        return;
    }
    for (size_t at = kMcfgFirstEntry; at + kMcfgEntryLength <= mcfg->size();
         at += kMcfgEntryLength) {
        uint64_t base = 0;
        uint16_t segment = 0;
        uint8_t first = 0;
        uint8_t last = 0;
        Field(*mcfg, at, &base);
        Field(*mcfg, at + 8, &segment);
        Field(*mcfg, at + 10, &first);
        Field(*mcfg, at + 11, &last);
        // Skips entries of other segments and entries whose bus range is reversed; the first
        // usable entry ends the search.
        if (segment != 0 || last < first) {
            continue;
        }
        // The window's address 0 is bus 0 even when the first bus is higher.
        const uint64_t start = base + uint64_t(first) * kPciBusSpace;
        // last + 1 is computed as int, so last = 255 gives 256 and does not wrap. Base 0xE0000000
        // with buses 0 to 255 gives 0xE0000000 to 0xEFFFFFFF.
        facts->pciWindow = Range{start, base + uint64_t(last + 1) * kPciBusSpace - 1};
        facts->pciBase = base;
        return;
    }
}

void ReadSmbusBase(const Sys& sys, MachineFacts* facts) {
    const int fd = sys.open(PciConfigPath(sys, 0, kSmbusDevice, kSmbusFunction).c_str(), O_RDONLY);
    if (fd < 0) {
        return;
    }
    uint32_t bar = 0;
    // A short read or a BAR without the I/O flag leaves smbusBase at 0, which means no host.
    if (sys.pread(fd, &bar, sizeof bar, kSmbusBaseRegister) == int64_t(sizeof bar) &&
        (bar & kIoBarFlag) != 0) {
        // The mask drops the flag and the other low bits: 0xEFA1 becomes 0xEFA0.
        facts->smbusBase = uint16_t(bar & kSmbusBaseMask);
    }
    sys.close(fd);
}

}  // namespace

std::string RootPath(const Sys& sys, const std::string& path) {
    return std::string(sys.root) + path;
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const Sys& sys, const std::string& path) {
    const int fd = sys.open(RootPath(sys, path).c_str(), O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> content;
    uint8_t chunk[4096];
    for (;;) {
        // The bytes gathered so far are the next offset, so short reads are continued until a read
        // returns 0.
        const int64_t got = sys.pread(fd, chunk, sizeof chunk, content.size());
        if (got < 0) {
            sys.close(fd);
            // A failed read discards what was gathered, so a caller never takes part of a file for
            // the whole.
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.insert(content.end(), chunk, chunk + got);
    }
    sys.close(fd);
    return content;
}

std::optional<std::vector<uint8_t>> ReadAcpiTableFile(const Sys& sys, const std::string& name) {
    return ReadWholeFile(sys, "/sys/firmware/acpi/tables/" + name);
}

// The result already includes the root, so it goes straight to sys.open; ReadWholeFile would add
// the root a second time. Device 31, function 4 of bus 0 ends in 0000:00:1f.4/config.
std::string PciConfigPath(const Sys& sys, uint32_t bus, uint32_t device, uint32_t function) {
    char name[64];
    std::snprintf(name, sizeof name, "/sys/bus/pci/devices/0000:%02x:%02x.%x/config", bus & 0xFF,
                  device & 0x1F, function & 0x7);
    return RootPath(sys, name);
}

std::vector<Range> ParseSystemRam(const std::string& iomem, bool* known) {
    std::vector<Range> ram;
    bool sawAddress = false;
    std::istringstream lines(iomem);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long first = 0;
        unsigned long long last = 0;
        char name[128] = {};
        // The leading space in the format skips indentation, so nested entries are parsed too.
        // Lines that do not yield all three fields are ignored.
        if (std::sscanf(line.c_str(), " %llx-%llx : %127[^\n]", &first, &last, name) != 3) {
            continue;
        }
        // One nonzero end address on any line proves the addresses are not hidden. With all of
        // them zero, the RAM ranges come back as 0-0 and *known is false.
        sawAddress = sawAddress || last != 0;
        if (std::strcmp(name, "System RAM") == 0) {
            ram.push_back({first, last});
        }
    }
    *known = sawAddress;
    return ram;
}

MachineFacts ReadMachineFacts(const Sys& sys) {
    MachineFacts facts;
    ReadFadt(sys, &facts);
    ReadRamb(sys, &facts);
    ReadMcfg(sys, &facts);
    ReadSmbusBase(sys, &facts);
    if (const auto iomem = ReadWholeFile(sys, "/proc/iomem")) {
        facts.systemRam =
            ParseSystemRam(std::string(iomem->begin(), iomem->end()), &facts.iomemKnown);
    }
    return facts;
}

}  // namespace linuxhw
