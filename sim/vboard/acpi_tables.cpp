// ACPI table construction: RSDP in the BIOS area, then RSDT, APIC, MCFG, HPET, FADT, FACS and
// DSDT in one firmware-reserved block, each with a valid checksum.
#include "sim/vboard/acpi_tables.h"

#include <cstring>
#include <stdexcept>

#include "platform/acpi_layout.h"
#include "sim/vboard/acpi_contract.h"
#include "sim/vboard/pci_config.h"
#include "sim/vboard/variable_mailbox.h"

namespace vboard {

namespace {

// Offsets of the tables inside the tables block. The RSDT gets a slot of its own large enough
// for the 1060-byte window a reader maps, so that window never shows another table's bytes.
constexpr uint32_t kRsdtOffset = 0x0000;
constexpr uint32_t kApicOffset = 0x0800;
constexpr uint32_t kMcfgOffset = 0x0900;
constexpr uint32_t kHpetOffset = 0x0A00;
constexpr uint32_t kFadtOffset = 0x0B00;
constexpr uint32_t kFacsOffset = 0x0D00;  // 64-byte aligned, as the FACS must be
constexpr uint32_t kDsdtOffset = 0x1000;
constexpr uint32_t kMaxClaimedEntries = 4096;

// Length of a current (revision 6) FADT; the fields past the 116-byte body stay zero.
constexpr uint32_t kFadtLength = 276;
constexpr uint8_t kFadtRevision = 6;
static_assert(kFadtOffset + kFadtLength <= kFacsOffset && kFacsOffset % 64 == 0);

constexpr char kOemId[7] = "XELO  ";
constexpr char kOemTableId[9] = "BOARD   ";
constexpr uint32_t kOemRevision = 0x01072009;
constexpr uint32_t kCreatorId = acpi_hw::Signature("XBLD");
constexpr uint32_t kCreatorRevision = 0x00010013;

using Bytes = std::vector<uint8_t>;

template <typename T>
void Put(Bytes& out, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

void PutText(Bytes& out, const char* text, size_t n) {
    out.insert(out.end(), text, text + n);
}

uint8_t Checksum(const uint8_t* p, size_t n) {
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum = uint8_t(sum + p[i]);
    }
    return uint8_t(-sum);
}

acpi::TableHeader Header(uint32_t signature, uint8_t revision) {
    acpi::TableHeader h{};
    h.signature = signature;
    h.revision = revision;
    std::memcpy(h.oemId, kOemId, sizeof h.oemId);
    std::memcpy(h.oemTableId, kOemTableId, sizeof h.oemTableId);
    h.oemRevision = kOemRevision;
    h.creatorId = kCreatorId;
    h.creatorRevision = kCreatorRevision;
    return h;
}

// Sets the length (unless the table claims its own) and the checksum over the real bytes.
void Seal(Bytes& table, std::optional<uint32_t> claimedLength = std::nullopt) {
    auto* h = reinterpret_cast<acpi::TableHeader*>(table.data());
    h->length = claimedLength.value_or(uint32_t(table.size()));
    h->checksum = 0;
    h->checksum = Checksum(table.data(), table.size());
}

// --- AML encoding, just what the DSDT needs ---
constexpr uint8_t kAmlZeroOp = 0x00;
constexpr uint8_t kAmlWordPrefix = 0x0B;
constexpr uint8_t kAmlScopeOp = 0x10;
constexpr uint8_t kAmlExtOpPrefix = 0x5B;
constexpr uint8_t kAmlOpRegionOp = 0x80;
constexpr uint8_t kAmlFieldOp = 0x81;
constexpr uint8_t kAmlDeviceOp = 0x82;
constexpr uint8_t kAmlRootChar = 0x5C;
constexpr uint8_t kAmlSystemMemory = 0x00;
constexpr uint8_t kAmlFieldAnyAccNoLockPreserve = 0x00;
constexpr uint32_t kEisaIdPnp0a08 = 0x080AD041;  // EisaId("PNP0A08"), PCI Express root

void PutName(Bytes& out, const char* name) {
    PutText(out, name, 4);
}

// PkgLength counts itself and what follows.
void PutPackage(Bytes& out, const Bytes& body) {
    const size_t oneByte = body.size() + 1;
    if (oneByte < 0x40) {
        out.push_back(uint8_t(oneByte));
    } else {
        const size_t total = body.size() + 2;
        if (total >= 0x1000) {
            throw std::invalid_argument("AML package too long");
        }
        out.push_back(uint8_t(0x40 | (total & 0x0F)));
        out.push_back(uint8_t(total >> 4));
    }
    out.insert(out.end(), body.begin(), body.end());
}

void NameDword(Bytes& out, const char* name, uint32_t value) {
    out.push_back(acpi_hw::kAmlNameOp);
    PutName(out, name);
    out.push_back(acpi_hw::kAmlDwordPrefix);
    Put(out, value);
}

void NameWord(Bytes& out, const char* name, uint16_t value) {
    out.push_back(acpi_hw::kAmlNameOp);
    PutName(out, name);
    out.push_back(kAmlWordPrefix);
    Put(out, value);
}

Bytes BuildDsdtAml(const AcpiSettings& s) {
    Bytes aml;
    NameWord(aml, "OSYS", 0x07DF);

    Bytes pci0;
    PutName(pci0, "PCI0");
    NameDword(pci0, "_HID", kEisaIdPnp0a08);
    pci0.push_back(acpi_hw::kAmlNameOp);
    PutName(pci0, "_UID");
    pci0.push_back(kAmlZeroOp);
    NameDword(pci0, "PCIB", uint32_t(kPciWindowBase));
    Bytes sb;
    sb.push_back(kAmlRootChar);
    PutName(sb, "_SB_");
    sb.push_back(kAmlExtOpPrefix);
    sb.push_back(kAmlDeviceOp);
    PutPackage(sb, pci0);
    aml.push_back(kAmlScopeOp);
    PutPackage(aml, sb);

    if (s.rambPresent) {
        // Name(RAMB, addr) is the first place the four bytes "RAMB" appear; the region and
        // field that describe the buffer follow it, as firmware declares them.
        NameDword(aml, mailbox_hw::kBufferName, s.rambAddress);
        aml.push_back(kAmlExtOpPrefix);
        aml.push_back(kAmlOpRegionOp);
        PutName(aml, "RAMW");
        aml.push_back(kAmlSystemMemory);
        PutName(aml, mailbox_hw::kBufferName);
        aml.push_back(acpi_hw::kAmlDwordPrefix);
        Put(aml, mailbox_hw::kBufferLength);
        Bytes field;
        PutName(field, "RAMW");
        field.push_back(kAmlFieldAnyAccNoLockPreserve);
        for (const char* name : {"FOFS", "FSIZ", "FDAT", "FCMD"}) {
            PutName(field, name);
            field.push_back(32);  // bits
        }
        aml.push_back(kAmlExtOpPrefix);
        aml.push_back(kAmlFieldOp);
        PutPackage(aml, field);
    }
    NameDword(aml, "GLKE", 1);
    for (const auto& [name, address] : s.firmwareNames) {
        NameDword(aml, name.c_str(), address);
    }
    return aml;
}

Bytes BuildApic() {
    Bytes t;
    Put(t, Header(acpi_hw::Signature("APIC"), 5));
    Put(t, uint32_t(0xFEE00000));  // local APIC address
    Put(t, uint32_t(1));           // PCAT_COMPAT: dual 8259s present
    for (uint8_t cpu = 0; cpu < 2; ++cpu) {
        const uint8_t localApic[8] = {0, 8, cpu, uint8_t(cpu * 2), 1, 0, 0, 0};
        PutText(t, reinterpret_cast<const char*>(localApic), sizeof localApic);
    }
    const uint8_t ioApic[12] = {1, 12, 2, 0, 0x00, 0x00, 0xC0, 0xFE, 0, 0, 0, 0};
    PutText(t, reinterpret_cast<const char*>(ioApic), sizeof ioApic);
    Seal(t);
    return t;
}

Bytes BuildMcfg() {
    Bytes t;
    Put(t, Header(acpi_hw::Signature("MCFG"), 1));
    Put(t, uint64_t(0));               // reserved
    Put(t, uint64_t(kPciWindowBase));  // configuration window of segment 0
    Put(t, uint16_t(0));               // segment
    t.push_back(0);                    // first bus
    t.push_back(0xFF);                 // last bus
    Put(t, uint32_t(0));               // reserved
    Seal(t);
    return t;
}

Bytes BuildHpet() {
    Bytes t;
    Put(t, Header(acpi_hw::Signature("HPET"), 1));
    Put(t, uint32_t(0x8086A201));  // event timer block id
    // Base address as a generic address: system memory, register width and offset 0.
    Put(t, uint32_t(0));
    Put(t, uint64_t(0xFED00000));
    t.push_back(0);            // HPET number
    Put(t, uint16_t(0x0080));  // minimum tick
    t.push_back(0);            // page protection
    Seal(t);
    return t;
}

Bytes BuildFadt(const AcpiSettings& s, uint32_t facs, uint32_t dsdt) {
    if (s.fadtSignature.size() != 4) {
        throw std::invalid_argument("FADT signature must have four characters");
    }
    char signature[5] = {};
    std::memcpy(signature, s.fadtSignature.data(), 4);
    acpi::Fadt f{};
    f.header = Header(acpi_hw::Signature(signature), kFadtRevision);
    f.firmwareCtrl = facs;
    f.dsdt = dsdt;
    f.preferredPmProfile = 1;  // desktop
    f.sciInterrupt = 9;
    f.smiCommand = s.smiCommandPort;
    f.acpiEnable = 0xA0;
    f.acpiDisable = 0xA1;
    f.pm1aEventBlock = s.pm1aEventBlock;
    f.pm1aControlBlock = s.pm1aEventBlock + 0x04u;
    f.pmTimerBlock = s.pm1aEventBlock + 0x08u;
    f.gpe0Block = s.pm1aEventBlock + 0x60u;
    f.pm1EventLength = 4;
    f.pm1ControlLength = 2;
    f.pmTimerLength = 4;
    f.gpe0Length = 0x20;
    f.c2Latency = 0x0065;  // C2/C3 through _CST, not the FADT
    f.c3Latency = 0x03E9;
    f.dutyOffset = 1;
    f.dutyWidth = 3;
    f.dayAlarm = 0x0D;
    f.century = 0x32;
    f.bootArchitecture = 0x0003;  // legacy devices, 8042
    f.flags = 0x000084A5;
    Bytes t;
    Put(t, f);
    t.resize(kFadtLength, 0);
    Seal(t);
    return t;
}

Bytes BuildFacs() {
    acpi::Facs facs{};
    facs.signature = acpi_hw::kSigFacs;
    facs.length = sizeof facs;
    facs.hardwareSignature = 0x00005A3C;
    facs.reserved[0] = 2;  // version, at offset 32
    Bytes t;
    Put(t, facs);
    return t;
}

// Deterministic stand-in for option ROM and BIOS code: bytes that are neither zero nor a
// pattern a search could mistake for a structure.
void FillBiosArea(uint8_t* area) {
    uint32_t state = 0x2F6E2B1u;
    for (uint64_t i = 0; i < kBiosAreaSize; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        area[i] = uint8_t(state >> 11);
    }
    // Break any accidental "RSD PTR" so only the real RSDP matches.
    for (uint64_t i = 0; i + 7 <= kBiosAreaSize; ++i) {
        if (std::memcmp(area + i, "RSD PTR", 7) == 0) {
            area[i] ^= 0x20;
        }
    }
    // Reset vector (jmp far F000:E05B), build date and model byte at the top of the area.
    const uint8_t top[16] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0, '0',  '6',  '/',
                             '1',  '5',  '/',  '2',  '3',  0x00, 0xFC, 0x00};
    std::memcpy(area + kBiosAreaSize - 16, top, sizeof top);
}

void Place(PhysicalMemory& memory, uint64_t address, const Bytes& bytes) {
    memory.Write(address, bytes.data(), bytes.size());
}

}  // namespace

AcpiLayout BuildAcpi(PhysicalMemory& memory, const AcpiSettings& s) {
    const uint32_t rsdpLength = s.rsdpRevision >= 2 ? kRsdpLengthV2 : kRsdpLengthV1;
    if (s.rsdpPresent && (s.rsdpAddress % 16 != 0 || s.rsdpAddress < kBiosAreaBase ||
                          s.rsdpAddress + rsdpLength > kBiosAreaBase + kBiosAreaSize - 16)) {
        throw std::invalid_argument("rsdpAddress must be 16-byte aligned inside 0xE0000-0xFFFEF");
    }
    if (s.tablesAddress % 0x1000 != 0 || s.rambAddress % 0x1000 != 0) {
        throw std::invalid_argument("tablesAddress and rambAddress must be page aligned");
    }
    Region& bios = memory.Add(kBiosAreaBase, kBiosAreaSize, RegionKind::Ram, "bios area");
    FillBiosArea(bios.Data());
    memory.Add(s.tablesAddress, kTablesRegionSize, RegionKind::Ram, "acpi tables");
    memory.Add(s.rambAddress, mailbox_hw::kBufferLength, RegionKind::Ram, "ramb buffer");

    AcpiLayout layout;
    const uint64_t base = s.tablesAddress;
    layout.rsdt = base + kRsdtOffset;
    layout.fadt = base + kFadtOffset;
    layout.facs = base + kFacsOffset;
    layout.dsdt = base + kDsdtOffset;
    layout.globalLockWord = layout.facs + offsetof(acpi::Facs, globalLock);
    layout.ramb = s.rambPresent ? s.rambAddress : 0;

    Bytes dsdt;
    Put(dsdt, Header(acpi_hw::kSigDsdt, 2));
    const Bytes aml = BuildDsdtAml(s);
    dsdt.insert(dsdt.end(), aml.begin(), aml.end());
    Seal(dsdt);
    if (kDsdtOffset + dsdt.size() > kTablesRegionSize) {
        throw std::invalid_argument("DSDT does not fit the tables block");
    }

    const Bytes apic = BuildApic();
    const Bytes mcfg = BuildMcfg();
    const Bytes hpet = BuildHpet();
    const Bytes fadt = BuildFadt(s, uint32_t(layout.facs), uint32_t(layout.dsdt));
    const Bytes facs = BuildFacs();

    // Another table first, so a reader really walks the entries to find the FADT.
    const uint32_t entries[] = {uint32_t(base + kApicOffset), uint32_t(base + kMcfgOffset),
                                uint32_t(base + kHpetOffset), uint32_t(layout.fadt)};
    const uint32_t realEntries = sizeof entries / sizeof entries[0];
    Bytes rsdt;
    Put(rsdt, Header(acpi_hw::kSigRsdt, 1));
    for (uint32_t e : entries) {
        Put(rsdt, e);
    }
    std::optional<uint32_t> claimedLength;
    if (s.rsdtClaimedEntries) {
        if (*s.rsdtClaimedEntries < realEntries || *s.rsdtClaimedEntries > kMaxClaimedEntries) {
            throw std::invalid_argument("rsdtClaimedEntries must be between 4 and 4096");
        }
        // The entries past the real ones read 0 (the slot is zero-filled), which points at
        // conventional RAM: harmless to map, and no table signature matches there.
        claimedLength = acpi_hw::kRsdtEntriesOffset + 4 * *s.rsdtClaimedEntries;
    }
    Seal(rsdt, claimedLength);

    Place(memory, layout.rsdt, rsdt);
    Place(memory, base + kApicOffset, apic);
    Place(memory, base + kMcfgOffset, mcfg);
    Place(memory, base + kHpetOffset, hpet);
    Place(memory, layout.fadt, fadt);
    Place(memory, layout.facs, facs);
    Place(memory, layout.dsdt, dsdt);

    if (s.rsdpPresent) {
        WriteRsdp(memory, s.rsdpAddress, s.rsdpRevision, uint32_t(layout.rsdt));
        layout.rsdp = s.rsdpAddress;
    }
    WriteRsdpDecoys(memory, s.rsdpDecoys, s.rsdpAddress, s.rsdpPresent ? rsdpLength : 0);

    auto signatureOf = [](const Bytes& t) {
        return reinterpret_cast<const acpi::TableHeader*>(t.data())->signature;
    };
    layout.tables = {
        {signatureOf(apic), base + kApicOffset, uint32_t(apic.size())},
        {signatureOf(mcfg), base + kMcfgOffset, uint32_t(mcfg.size())},
        {signatureOf(hpet), base + kHpetOffset, uint32_t(hpet.size())},
        {signatureOf(fadt), layout.fadt, uint32_t(fadt.size())},
        {acpi_hw::kSigDsdt, layout.dsdt, uint32_t(dsdt.size())},
    };
    return layout;
}

}  // namespace vboard
