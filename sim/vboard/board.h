// The virtual board: ports, MSRs, physical memory, ACPI tables, PCI configuration space and
// the firmware's SMI services, behind the stand-ins of KVIO and kernel32.
// This is the side door that tools and tests use to build, inspect and fault the board.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/guid.h"
#include "sim/vboard/flash_board.h"

namespace vboard {

// Kinds of operations, each with one modelled real-hardware cost (cost_table.cpp).
enum class OpKind : uint32_t {
    PortRead,
    PortWrite,
    MsrRead,
    MsrWrite,
    Map,
    Unmap,
    MemoryWrite,  // a byte of a device region that changed between map and unmap
    Smi,          // a byte written to a port that raises a software SMI
    AllocPhys,
    FreePhys,
    StepCallback,
    TickCount,
    Sleep,
    FirmwareTable,
    DebugString,
    Cpuid,
    // kernel32's named-mutex calls: operating-system calls, not hardware operations. The
    // address is the handle (0 when none was given out), value what the entries below say.
    MutexOpen,     // OpenMutexA; value the access asked for
    MutexCreate,   // CreateMutexA; value initialOwner; result 1 when the name existed already
    MutexWait,     // WaitForSingleObject; width the timeout in ms, value the wait result
    MutexRelease,  // ReleaseMutex; value the owner's recursion left; result -1 when not owner
    Count
};
const char* OpKindName(OpKind kind);
double ModelledCostMicros(OpKind kind);

struct LogEntry {
    OpKind kind;
    uint64_t address;  // port, MSR index, physical address, SMI command value ...
    uint32_t width;    // access width or mapping length
    uint64_t value;    // value read or written
    int64_t result;    // outcome: 0 ok, -1 refused or invalid; a firmware-table call's length
    uint64_t timeUs;   // virtual clock at the operation
};

// One variable-mailbox request as the firmware saw it when the SMI was raised.
struct MailboxRecord {
    uint32_t command;
    std::string name;  // UTF-8 of the UTF-16 name
    Guid guid;
    uint32_t offset;
    uint32_t size;
    uint32_t data;  // fieldData on the way in
    bool known;     // the variable exists and the field lies inside it
};

enum class FirmwareTableMode { Present, Absent, Empty };

// A physical range whose mappings are refused. Mappings that overlap it count against it:
// the first afterMaps of them still succeed, then `refusals` of them are refused (all later
// ones when it has none), and the ones after those succeed again. Both counts go down as
// mappings happen, so a saved board carries what is left.
struct RefusedMap {
    uint64_t begin;
    uint64_t end;  // exclusive
    uint32_t afterMaps = 0;
    std::optional<uint32_t> refusals = std::nullopt;
    bool operator==(const RefusedMap&) const = default;
};

struct Faults {
    std::vector<RefusedMap> refusedMaps;
    // MSRs whose writes the processor refuses with #GP: KVIO_WriteMSR fails, the value stays.
    std::vector<uint32_t> msrWriteFaults;
    bool smiUnhandled = false;
    FirmwareTableMode firmwareTable = FirmwareTableMode::Absent;
};

class ProfileError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --- CPU tuning devices: records of the side door ---

// One command that the overclocking mailbox (MSR 0x150) took: a write with run/busy set while
// it was idle. Writes made while busy are dropped by the processor and not listed.
struct OcMailboxCommand {
    uint8_t command;     // bits 32-39 as written
    uint8_t param1;      // bits 40-47: the domain of per-domain commands
    uint8_t param2;      // bits 48-55
    uint32_t data;       // bits 0-31 as written
    uint8_t completion;  // completion code answered (0 = success)
    uint32_t result;     // data word answered
    uint64_t timeUs;     // virtual clock at the write
};

// One mailbox domain in the processor's own encoding.
struct OcDomain {
    // Bits 0-7 highest ratio accepted; bit 8 ratio adjustable; bit 9 voltage override
    // allowed; bit 10 voltage offset allowed (the data word of command 0x01).
    uint32_t caps = 0;
    // Bits 0-7 max ratio; 8-19 voltage target in 1/1024 V; 20 target mode; 21-31 voltage
    // offset, 11-bit two's complement in 1/1024 V (the data word of commands 0x10/0x11).
    uint32_t vf = 0;
};

// One transaction that the SMBus host controller ran (the start bit written while idle).
struct SmbusTransaction {
    uint8_t address;    // 7-bit device address
    bool read;          // bit 0 of the address register
    uint8_t protocol;   // control register bits 2-4 (2 = byte data)
    uint8_t command;    // command register: the device's register number
    uint16_t data;      // byte (or word) written, or answered by the device
    bool acknowledged;  // a present device answered the address and the register
    bool inUseByOther;  // started while another owner held the in-use flag
    uint64_t timeUs;    // virtual clock at the start
};

struct SmbusHostState {
    uint8_t status;            // the status register as the next read would see it
    bool inUse;                // the in-use flag is set
    bool heldByOther;          // ... and another owner (HoldSmbusInUse) holds it
    uint32_t foreignReleases;  // times software wrote the flag clear while another owner held it
    uint32_t collisions;       // transfers started while another owner held the flag
    uint8_t auxControl;        // auxiliary control register (bit 0: PEC append)
};

// One fan as the board drives it now (fan_controllers.h, fan_headers.h).
struct FanState {
    std::string drive;  // pwm, dc, low-speed, auxiliary, held-low, held-high, full-voltage, tripped
    uint32_t dutyPercent;  // of full speed, what reaches the fan
    uint32_t rpm;          // what its tachometer counts (0 for an absent fan)
    // What its controller acts on: held, the configuration it took when it last ran.
    uint8_t selectors[3];
    bool multiSource;
    int32_t sourceC;  // the temperature it follows, rounded; -1000 for none
};

// A named mutex as the machine's object manager holds it.
struct SharedMutexState {
    uint32_t recursion;  // times a thread of this process holds it (0: this process does not)
    bool heldByOther;    // another program holds it (HoldSharedMutex, AbandonSharedMutex)
    bool abandoned;      // its last owner ended holding it; the next wait answers abandoned
    uint32_t handles;    // handles this process opened to it
    uint32_t waiting;    // threads of this process blocked in a wait for it now
    uint32_t contended;  // waits of this process that found it held by another of its threads
    // Accesses this process made to the mutex's ports while another program held it and ran
    // its own sequences there (SharedPortCollisions).
    uint32_t collisions;
};

// A hold of HoldSharedMutex that never ends within the board's life.
constexpr uint32_t kHoldForever = 0xFFFFFFFF;

class Board {
public:
    // Built-in default board with every feature present.
    static nlohmann::ordered_json DefaultProfile();
    // A named variant of the default board ("no-rsdp", "no-ramb", ...), see profiles.md.
    static nlohmann::ordered_json VariantProfile(const std::string& name);
    static std::vector<std::string> VariantNames();
    static nlohmann::ordered_json LoadProfileFile(const std::string& path);       // ProfileError
    static std::shared_ptr<Board> Create(const nlohmann::ordered_json& profile);  // ProfileError

    virtual ~Board() = default;
    // The whole state in the profile schema, so Create(SaveState()) is the same board.
    virtual nlohmann::ordered_json SaveState() const = 0;

    // Clock (virtual, microseconds).
    virtual uint64_t NowUs() const = 0;
    virtual void AdvanceUs(uint64_t us) = 0;
    // From now on the clock never runs behind the host's real time either: on Windows the
    // libraries wait with the system's Sleep and GetTickCount, which do not drive it.
    virtual void FollowHostClock() = 0;

    // Log and counters.
    virtual std::vector<LogEntry> Log() const = 0;
    virtual std::vector<MailboxRecord> MailboxLog() const = 0;
    virtual uint64_t Count(OpKind kind) const = 0;
    virtual double ModelledMicros() const = 0;  // sum of costs plus virtual time waited
    virtual void ClearLog() = 0;

    // Mappings: still open, and misuse (unknown handles, double unmap) seen so far.
    // OpenMappings leaves out the mappings that lie inside a range given to KeepMappingsOf.
    virtual size_t OpenMappings() const = 0;
    // Mappings inside [address, address+length) may stay open for the life of the process.
    virtual void KeepMappingsOf(uint64_t address, uint64_t length) = 0;
    virtual size_t KeptMappings() const = 0;  // open mappings inside kept ranges
    virtual std::vector<std::string> MappingErrors() const = 0;
    // Accesses to hardware the firmware shares under the ACPI global lock, made while the
    // product did not own the lock (global_lock_monitor.h).
    virtual std::vector<std::string> LockViolations() const = 0;
    // Resets the board went through (the watchdog expiring); every scenario fails on one that
    // its test did not take with TakeBoardResets.
    virtual std::vector<std::string> BoardResets() const = 0;
    virtual std::vector<std::string> TakeBoardResets() = 0;
    // Highest number of mappings overlapping [address, address+length) open at one time.
    virtual uint32_t PeakOverlappingMappings(uint64_t address, uint32_t length) const = 0;

    // Side access to the hardware, not logged.
    virtual void ReadPhys(uint64_t address, void* out, size_t n) const = 0;
    virtual void WritePhys(uint64_t address, const void* in, size_t n) = 0;
    virtual uint32_t PortRead(uint16_t port, uint32_t width) = 0;
    virtual void PortWrite(uint16_t port, uint32_t value, uint32_t width) = 0;
    virtual uint64_t Msr(uint32_t index) const = 0;
    virtual void SetMsr(uint32_t index, uint64_t value) = 0;
    virtual std::optional<std::vector<uint8_t>> Variable(const std::string& name,
                                                         const Guid& guid) const = 0;
    virtual void SetVariable(const std::string& name, const Guid& guid,
                             std::vector<uint8_t> bytes) = 0;

    // Addresses the firmware published (for assertions); RambAddress is 0 when the DSDT
    // does not declare RAMB.
    virtual uint64_t RambAddress() const = 0;
    virtual uint64_t FacsAddress() const = 0;
    virtual uint16_t Pm1aEventPort() const = 0;
    virtual uint16_t SmiCommandPort() const = 0;

    // Faults that can change while the board runs.
    virtual Faults& LiveFaults() = 0;

    // The firmware agent that shares the ACPI global lock.
    struct GlobalLockAgent {
        uint32_t acquisitions = 0;       // times the firmware took the lock
        uint32_t pendingSeen = 0;        // times it found the lock owned and set pending
        uint32_t releaseSignals = 0;     // writes of the release bit at PM1a + 0x30
        uint32_t gblStsClears = 0;       // GBL_STS write-1-to-clear seen
        uint32_t gblEnWrites = 0;        // PM1_EN writes with GBL_EN set
        uint32_t churns = 0;             // times it took the word between an OS read and exchange
        bool waitingForRelease = false;  // pending set, the OS's release signal not seen yet
    };
    // Take the lock now (or set pending and wait for the OS to release) and hold it holdMs.
    virtual void FirmwareTakeGlobalLock(uint32_t holdMs) = 0;
    virtual GlobalLockAgent LockAgent() const = 0;
    virtual uint32_t GlobalLockWord() const = 0;
    virtual void SetGlobalLockEnabled(bool enabled) = 0;  // GBL_EN as the firmware sets it

    // Firmware flash, its services, CMOS and POST codes (flash_board.h).
    virtual FlashBoard& Flash() = 0;
    // Blocks from AllocatePhysMemory not freed yet.
    virtual size_t OpenAllocations() const = 0;
    // --- CPU tuning devices ---

    // Overclocking mailbox (MSR 0x150). A domain the processor lacks answers nullopt.
    virtual std::optional<OcDomain> OcMailboxDomain(uint8_t domain) const = 0;
    virtual void SetOcMailboxDomain(uint8_t domain, const OcDomain& record) = 0;
    virtual uint32_t OcMailboxFivr() const = 0;       // FIVR configuration word (0x14/0x15)
    virtual uint32_t OcMailboxAvxOffset() const = 0;  // AVX ratio offset word, offset in bits 5-9
    virtual std::vector<OcMailboxCommand> OcMailboxLog() const = 0;
    // Another agent keeps run/busy set for holdUs of virtual time from now; UINT64_MAX holds
    // it for ever (a mailbox that stays busy), 0 lets it go at once.
    virtual void SetOcMailboxBusy(uint64_t holdUs) = 0;
    // Every command with this code answers this completion code instead; 0 stops it.
    virtual void FailOcMailboxCommand(uint8_t command, uint8_t completion) = 0;
    // Fault: consecutive reads of a completed mailbox differ in both halves.
    virtual void SetOcMailboxUnstable(bool unstable) = 0;

    // SMBus devices at 7-bit addresses (0x20 regulator controller, 0x10 further rails).
    // nullopt: no such device or the device has no such register.
    virtual std::optional<uint8_t> SmbusRegister(uint8_t device, uint8_t reg) const = 0;
    // Side write of a register, read-only bits included.
    virtual void SetSmbusRegister(uint8_t device, uint8_t reg, uint8_t value) = 0;
    // An absent device does not acknowledge its address (device error on the host).
    virtual void SetSmbusDevicePresent(uint8_t device, bool present) = 0;
    virtual std::vector<SmbusTransaction> SmbusLog() const = 0;
    virtual SmbusHostState SmbusHost() const = 0;
    // Another owner (firmware) takes the host's in-use flag now and releases it after holdUs.
    virtual void HoldSmbusInUse(uint64_t holdUs) = 0;
    // Another owner leaves the host's auxiliary control register with this value.
    virtual void SetSmbusAuxControl(uint8_t value) = 0;

    // Chipset pads, by pad identifier (group in bits 16-23, pad number in bits 0-7): the first
    // configuration word, or nullopt for a pad the pad table does not have. Also reachable at
    // its sideband address through ReadPhys/WritePhys.
    virtual std::optional<uint32_t> PadConfig(uint32_t pad) const = 0;
    // The level the board drives on the pad; it shows in bit 1 while the input is enabled.
    virtual void SetPadInput(uint32_t pad, bool level) = 0;

    // --- Package power (MSRs 0x606, 0x610, 0x611, 0x614) ---

    // The load model: what the package would draw without limits, and what it draws now with
    // the enabled limits of MSR 0x610 clamping it. The energy counter advances at the draw.
    virtual uint64_t PackageLoadMilliwatts() const = 0;
    virtual void SetPackageLoadMilliwatts(uint64_t milliwatts) = 0;  // at most 10 kW
    virtual uint64_t PackageDrawMilliwatts() const = 0;
    // --- Cooling and monitoring devices ---

    // Super I/O configuration registers (device 0 or any device for the global ones below
    // 0x30); nullopt for a logical device the chip does not have.
    virtual std::optional<uint8_t> SioRegister(uint8_t device, uint8_t reg) const = 0;
    virtual void SetSioRegister(uint8_t device, uint8_t reg, uint8_t value) = 0;
    virtual bool SioConfigMode() const = 0;  // the key sequence left it open
    // A GPIO pin (tens digit group, units digit bit): its level, and whether it drives.
    virtual bool SioPinLevel(uint8_t pin) const = 0;
    virtual bool SioPinDrives(uint8_t pin) const = 0;
    virtual void SetSioPinInput(uint8_t pin, bool level) = 0;  // what the board drives on it
    // Hardware monitor: banked registers, and the direct window as read now.
    virtual uint8_t HwmRegister(uint8_t bank, uint8_t reg) const = 0;
    virtual void SetHwmRegister(uint8_t bank, uint8_t reg, uint8_t value) = 0;
    virtual uint8_t HwmWindow(uint8_t reg) const = 0;
    // The window answers `raw` for reg instead of the model's reading; nullopt ends it.
    virtual void InjectHwmWindow(uint8_t reg, std::optional<uint8_t> raw) = 0;

    // Fans by the profile's names ("cpu", "cpuOpt", "chassis1", "chassis2"); nullopt for
    // another name.
    virtual std::optional<FanState> Fan(const std::string& name) const = 0;
    // The update gate (global Super I/O register 0x28 bit 4) holds the fan controllers.
    virtual bool FanControllersHeld() const = 0;
    // Controller registers written through the ports while the controllers ran, each taken
    // at once; every scenario fails on one that its test did not take.
    virtual std::vector<std::string> HalfWrittenFanUpdates() const = 0;
    virtual std::vector<std::string> TakeHalfWrittenFanUpdates() = 0;
    // Chassis headers whose current limit tripped: a drive pin switched against its select pin.
    virtual std::vector<std::string> FanHeaderTrips() const = 0;

    // --- Named mutexes of the machine, shared with other programs ---
    // Kernel objects, not board state: SaveState does not carry them. Names compare exactly.
    // Another program creates the mutex if needed and takes it now, releasing it after holdMs
    // of board time (kHoldForever: never). A wait for it advances the clock to the release or
    // to the wait's timeout, whichever comes first. Throws std::logic_error while a thread of
    // this process or another program holds it already.
    virtual void HoldSharedMutex(const std::string& name, uint32_t holdMs) = 0;
    // The same, and the program takes it again for holdMs each time a thread of this process
    // releases it: a program that polls the ports without pause and waits for the mutex
    // whenever it does not hold it. Every guarded routine of this process then waits for one
    // of its holds, and an unguarded one between two guarded ones meets it.
    virtual void PollSharedMutex(const std::string& name, uint32_t holdMs) = 0;
    // The same as HoldSharedMutex, but the program ends after holdMs without releasing: the mutex
    // is abandoned and the next wait takes it answering WAIT_ABANDONED.
    virtual void AbandonSharedMutex(const std::string& name, uint32_t afterMs) = 0;
    // While such a hold lasts (not a hold for ever, which plays a program that hangs holding
    // the mutex), the program drives the ports the mutex guards: the Super I/O index and data
    // ports and the hardware monitor's index and data ports for the ISA-bus mutex, the SMBus
    // host for the SMBus mutex (its transfers appear in SmbusLog). One sequence of it lands
    // before each access this process makes to them (sharing_program.h), so an access without
    // the mutex finds the wrong register selected, the configuration space closed or the
    // controller busy with the program's transfer. Each such hold with accesses is logged once
    // here; every scenario fails on a logged collision that its test did not take with
    // TakeSharedPortCollisions.
    virtual std::vector<std::string> SharedPortCollisions() const = 0;
    virtual std::vector<std::string> TakeSharedPortCollisions() = 0;
    // nullopt: no mutex of that name exists.
    virtual std::optional<SharedMutexState> SharedMutex(const std::string& name) const = 0;
    // The name of the mutex a handle of this process refers to; "" for an unknown handle.
    virtual std::string SharedMutexName(uint64_t handle) const = 0;
};

// The board that the stand-ins forward to. Install before loading a library that uses them.
void Install(std::shared_ptr<Board> board);
std::shared_ptr<Board> Installed();

// Lines passed to OutputDebugStringA, in order; echoed to stderr when VBOARD_TRACE=1 or set.
std::vector<std::string> DebugStrings();
void ClearDebugStrings();
void SetDebugEcho(bool echo);

}  // namespace vboard
