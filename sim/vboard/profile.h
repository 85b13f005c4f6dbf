// Board profiles: the data that describes a board, read from and written to the JSON schema
// documented in sim/profiles.md.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/vboard/acpi_tables.h"
#include "sim/vboard/board.h"
#include "sim/vboard/flash_firmware.h"
#include "sim/vboard/hw_monitor.h"
#include "sim/vboard/igd_ratio_bytes.h"
#include "sim/vboard/oc_mailbox.h"
#include "sim/vboard/pci_config.h"
#include "sim/vboard/sideband_pads.h"
#include "sim/vboard/super_io.h"
#include "sim/vboard/variable_store.h"

namespace vboard {

struct PciFunctionState {
    PciFunction function;
    std::map<uint16_t, uint32_t> registers;  // dword-aligned offset -> value
};

struct CpuidEntry {
    uint32_t leaf = 0;
    std::optional<uint32_t> subleaf;  // none: the leaf ignores ECX
    std::array<uint32_t, 4> regs{};   // EAX, EBX, ECX, EDX
    // The leaf answers what the processor running the board answers (regs unused): a board
    // compared with a build that executes the instruction itself sees the same processor.
    bool fromHost = false;
};

// CPU tuning devices.
struct SmbusDeviceState {
    uint8_t address = 0;  // 7-bit
    bool present = true;
    std::map<uint8_t, uint8_t> registers;  // over the device's reset values
    std::set<uint8_t> unanswered;          // registers of its table it does not acknowledge
    // Writes the device still acknowledges; after them it refuses every write (reads go on).
    // nullopt: no limit.
    std::optional<uint32_t> acceptedWrites;
};
struct SmbusSettings {
    uint64_t transactionUs = 400;  // a byte-data transfer at 100 kHz
    std::vector<SmbusDeviceState> devices;
};

// Package power: the load model (the registers' values live in `msrs`).
struct PowerSettings {
    uint64_t loadMilliwatts = 65000;
};

// Cooling and monitoring devices.
struct CoolingSettings {
    ThermalSettings thermal;
    SioRegisters superIo;        // by logical device (0: the global registers), over reset values
    HwmBanks hwm;                // by bank, over reset values
    HwmWindowPins window;        // window registers pinned to a raw reading
    bool hwMonitorDead = false;  // the monitor's ports are not decoded: they read all ones
};

// The operating system's side of the board's clock.
struct OsSettings {
    // Timer granularity of Sleep in microseconds (0: Sleep(n) lasts exactly n ms).
    uint32_t sleepGranularityUs = 0;
};

// The firmware's use of the ACPI global lock beyond its explicit takes (test hooks).
struct FirmwareLockSettings {
    // Every n-th acquire attempt of the OS (0: never), the firmware takes the lock word between
    // the OS's read of it and its compare-exchange, and holds it churnHoldUs.
    uint32_t churnEvery = 0;
    uint32_t churnHoldUs = 200;
    // Every n-th lock the OS takes (0: never), the firmware asks for it at once (pending) and,
    // once signalled, holds it contendHoldMs.
    uint32_t contendEvery = 0;
    uint32_t contendHoldMs = 5;
};

struct Profile {
    std::string name;
    std::string description;
    uint64_t clockUs = 0;
    AcpiSettings acpi;
    uint32_t globalLockWord = 0;
    FirmwareLockSettings firmwareLock;
    uint16_t pm1Status = 0;
    uint16_t pm1Enable = 0;
    Faults faults;
    std::vector<PciFunctionState> pci;
    std::map<uint32_t, uint64_t> msrs;
    std::vector<CpuidEntry> cpuid;
    std::vector<Variable> variables;
    FlashSettings flash;         // the firmware flash and its services
    bool efficientCores = true;  // the processor has them (and so MSR 0x650)
    OcMailboxSettings ocMailbox;
    SmbusSettings smbus;
    std::map<uint32_t, PadState> pads;  // by pad identifier
    IgdRatioBytes igd;
    PowerSettings power;
    CoolingSettings cooling;
    OsSettings os;
};

// Keys missing from json take the default board's values. Throws ProfileError.
Profile ParseProfile(const nlohmann::ordered_json& json);
nlohmann::ordered_json ProfileToJson(const Profile& profile);

}  // namespace vboard
