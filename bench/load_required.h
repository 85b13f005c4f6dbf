// The hardware operations that loading the plug-in on the default virtual board requires, chain
// by chain, built up from the steps each link takes while it is constructed and registered.
// plugin_bench reports the measured counts beside these; the target is nothing beyond them.
#pragma once
#include <array>
#include <cstdint>

namespace loadops {

// Counts by kind of hardware operation. OS calls (tick counts, sleeps, debug strings, the
// firmware-table query, CPUID, locks) are not hardware operations and have no field here.
struct Ops {
    uint64_t smis = 0;
    uint64_t maps = 0;
    uint64_t unmaps = 0;
    uint64_t portReads = 0;
    uint64_t portWrites = 0;
    uint64_t msrReads = 0;
    uint64_t msrWrites = 0;
    uint64_t deviceWrites = 0;  // bytes of device memory (pads, PCI registers) changed
    uint64_t smbus = 0;         // transactions started on the SMBus host controller
};

struct KindField {
    const char* counter;  // benchmark counter stem
    const char* label;    // in the one-line summary
    uint64_t Ops::*field;
};

constexpr KindField kKinds[] = {
    {"smis", "SMIs", &Ops::smis},
    {"maps", "maps", &Ops::maps},
    {"unmaps", "unmaps", &Ops::unmaps},
    {"port_reads", "port reads", &Ops::portReads},
    {"port_writes", "port writes", &Ops::portWrites},
    {"msr_reads", "MSR reads", &Ops::msrReads},
    {"msr_writes", "MSR writes", &Ops::msrWrites},
    {"device_writes", "device writes", &Ops::deviceWrites},
    {"smbus", "SMBus", &Ops::smbus},
};

constexpr Ops operator+(Ops a, const Ops& b) {
    for (const KindField& k : kKinds) {
        a.*k.field += b.*k.field;
    }
    return a;
}

constexpr Ops operator*(uint64_t n, Ops a) {
    for (const KindField& k : kKinds) {
        a.*k.field *= n;
    }
    return a;
}

// --- What one access costs on the default board ---

// A physical register access (PCI configuration register, graphics ratio byte) maps the 4 KiB
// page around it for that one access.
constexpr Ops kPhysAccess = {.maps = 1, .unmaps = 1};

// The first variable transfer of the load finds the mailbox: the RSDP search area, the RSDT,
// the headers of its entries up to the FADT (APIC, MCFG, HPET, FADT), then the FADT, the DSDT
// header and the whole DSDT, each mapped and unmapped once. Later transfers use what it found.
constexpr uint64_t kRsdtEntriesUpToFadt = 4;
constexpr Ops kLocateMailbox = {.maps = 2 + kRsdtEntriesUpToFadt + 3,
                                .unmaps = 2 + kRsdtEntriesUpToFadt + 3};

// A variable get writes the request into RAMB (one mapping), raises the SMI and reads the
// answer back (a second mapping).
constexpr Ops kVariableGet = {.smis = 1, .maps = 2, .unmaps = 2};

// One overclocking-mailbox command: an idle poll, the command write, two polls after it (the
// processor completes 100 us after the write, so the first poll still sees run/busy and the
// one after DelayMs(1) sees it clear), then two read-backs 10 ms apart.
constexpr Ops kOcCommand = {.msrReads = 1 + 2 + 2, .msrWrites = 1};

// The first SMBus transfer finds the controller's base through the 1 MiB bus-0 window.
constexpr Ops kFindSmbusBase = {.maps = 1, .unmaps = 1};

// One SMBus byte read. The default board runs a byte-data transfer for 400 us, and each
// completion poll reads port 0xED (1 us of bus time) before the status, so the poll loop takes
// 400 rounds of two reads. Around it: the in-use read and the status read before the clear;
// the data read, one finishing status read (done is already set), the auxiliary-control read.
// Writes: status clear, command, address, protocol, protocol with start, status clear after,
// auxiliary control, in-use release.
constexpr uint64_t kSmbusTransferUs = 400;
constexpr uint64_t kDelayPortUs = 1;
constexpr uint64_t kSmbusCompletionPolls = kSmbusTransferUs / kDelayPortUs;
constexpr Ops kSmbusReadByte = {
    .portReads = 2 + 2 * kSmbusCompletionPolls + 3, .portWrites = 8, .smbus = 1};

// The graphics probe: PCI 0:0.0 registers 0x50 and 0x54, then the vendor id of 0:2.0.
constexpr Ops kIgdProbe = 3 * kPhysAccess;

// --- The links of the CPU tuning chain that touch hardware ---

// "CPU Graphics Frequency": the graphics probe, then its default ratio byte.
constexpr Ops kGraphicsRatioItem = kIgdProbe + kPhysAccess;
// The two core-select items read the core counts; the first transfer of the load finds the
// mailbox.
constexpr Ops kCoreSelectItems = kLocateMailbox + 2 * kVariableGet;
// "Performance Core Ratio": MSRs 0xCE and 0x194, then 0x1A0 (ratio limits are programmable, so
// turbo-disabled decides the minimum), then the domain-0 capabilities. The unlock field of
// 0x194 is 7, so the range comes from the capabilities and 0x1AD is not read.
constexpr Ops kPerformanceRatioItem = Ops{.msrReads = 3} + kOcCommand;
// "Efficient Core Ratio": the same, with its base ratio read from its variable item (0x650 is
// not read either).
constexpr Ops kEfficientRatioItem = kPerformanceRatioItem + kVariableGet;
// "CPU Cache Ratio": the domain-2 capabilities (ratio adjustable), then MSR 0x194 for the
// unlock field; unlocked, so its range comes from the capabilities and 0x620 is not read.
constexpr Ops kRingRatioItem = kOcCommand + Ops{.msrReads = 1};
// "AVX Offset": one read of command 0x1A for its default.
constexpr Ops kAvxOffsetItem = kOcCommand;
// Each regulator rail reads its two mode registers over the SMBus, then runs the graphics probe.
constexpr Ops kRegulatorRail = 2 * kSmbusReadByte + kIgdProbe;

// --- The twelve chains on the default board ---

constexpr uint32_t kChains = 12;

// Row c-1 is chain c.
constexpr std::array<Ops, kChains> kLoadRequired = {
    // 1 meta items: fixed answers, no hardware.
    Ops{},
    // 2 CPU tuning: the 48 internal variable items only record their field, "CPU L2 Voltage"
    // takes the efficient-core count from that item's cache, and the first regulator rail's
    // SMBus read finds the controller; the other links as above.
    kGraphicsRatioItem + kCoreSelectItems + kPerformanceRatioItem + kEfficientRatioItem +
        kRingRatioItem + kAvxOffsetItem + kFindSmbusBase + 2 * kRegulatorRail,
    // 3 fan control: the constructors only copy their descriptors.
    Ops{},
    // 4 empty.
    Ops{},
    // 5 monitoring: the CPU temperature limit, the four fans' speed low limits (the two CPU
    // fans share a byte and read it once each) and the two chassis fans' device status, one
    // variable get each.
    (1 + 4 + 2) * kVariableGet,
    // 6 overclocking presets: "Customized ratio setting" reads MSR 0xCE.
    Ops{.msrReads = 1},
    // 7 power: the first package-power constructor reads the nine processor-description and
    // override items (later ones answer from their caches); each of the four reads MSRs 0x614
    // and 0x606 for the TDP and 0x194 for the optimised limit. The default part has an
    // optimised limit, no override and power saving off, so nothing is stored or written.
    9 * kVariableGet + 4 * Ops{.msrReads = 3},
    // 8 voltage-regulator settings: each of the three reads its stored choice; the graphics
    // flag was set by chain 2.
    3 * kVariableGet,
    // 9 boot: the setup items read nothing until their first get.
    Ops{},
    // 10 watchdog: nothing until a set.
    Ops{},
    // 11 lighting: each of the three reads its byte of "SetupLedData"; the switches then ask
    // "GLIM WDL", which answers the byte it read.
    3 * kVariableGet,
    // 12 empty.
    Ops{},
};

}  // namespace loadops
