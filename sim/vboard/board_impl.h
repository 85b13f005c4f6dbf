// The board model behind the Board interface: one mutex guards all of it, and the stand-ins
// reach it through the StandIn* operations, each of which is logged and counted.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kvio.h"
#include "sim/vboard/acpi_tables.h"
#include "sim/vboard/apm_control_port.h"
#include "sim/vboard/board.h"
#include "sim/vboard/fan_headers.h"
#include "sim/vboard/flash_firmware.h"
#include "sim/vboard/global_lock_agent.h"
#include "sim/vboard/global_lock_devices.h"
#include "sim/vboard/global_lock_monitor.h"
#include "sim/vboard/hw_monitor.h"
#include "sim/vboard/io_delay_port.h"
#include "sim/vboard/mapping_table.h"
#include "sim/vboard/msr_file.h"
#include "sim/vboard/named_mutexes.h"
#include "sim/vboard/oc_mailbox.h"
#include "sim/vboard/package_power.h"
#include "sim/vboard/physical_memory.h"
#include "sim/vboard/pm1_event_block.h"
#include "sim/vboard/port_bus.h"
#include "sim/vboard/processor_msrs.h"
#include "sim/vboard/profile.h"
#include "sim/vboard/sideband_pads.h"
#include "sim/vboard/smbus_host.h"
#include "sim/vboard/super_io.h"
#include "sim/vboard/variable_store.h"
#include "sim/vboard/vr_controller.h"
#include "sim/vboard/watchdog.h"

namespace vboard {

// Each GetTickCount call moves the clock this far, so a wait that spins on it ends.
constexpr uint64_t kTickCountStepUs = 10;

// How long Sleep(ms) keeps the caller: exactly ms, or with a timer granularity (Windows'
// default timer ticks every 15625 us) a whole number of ticks, at least one, covering ms.
// Sleep(0) gives up the time slice and returns at once either way.
constexpr uint64_t SleepDurationUs(uint32_t ms, uint32_t granularityUs) {
    const uint64_t us = uint64_t(ms) * 1000;
    if (granularityUs == 0 || ms == 0) {
        return us;
    }
    const uint64_t ticks = (us + granularityUs - 1) / granularityUs;
    return ticks * granularityUs;
}

class BoardImpl final : public Board {
public:
    explicit BoardImpl(const Profile& profile);

    nlohmann::ordered_json SaveState() const override;
    uint64_t NowUs() const override;
    void AdvanceUs(uint64_t us) override;
    void FollowHostClock() override;
    std::vector<LogEntry> Log() const override;
    std::vector<MailboxRecord> MailboxLog() const override;
    uint64_t Count(OpKind kind) const override;
    double ModelledMicros() const override;
    void ClearLog() override;
    size_t OpenMappings() const override;
    void KeepMappingsOf(uint64_t address, uint64_t length) override;
    size_t KeptMappings() const override;
    std::vector<std::string> MappingErrors() const override;
    std::vector<std::string> LockViolations() const override;
    std::vector<std::string> BoardResets() const override;
    std::vector<std::string> TakeBoardResets() override;
    uint32_t PeakOverlappingMappings(uint64_t address, uint32_t length) const override;
    void ReadPhys(uint64_t address, void* out, size_t n) const override;
    void WritePhys(uint64_t address, const void* in, size_t n) override;
    uint32_t PortRead(uint16_t port, uint32_t width) override;
    void PortWrite(uint16_t port, uint32_t value, uint32_t width) override;
    uint64_t Msr(uint32_t index) const override;
    void SetMsr(uint32_t index, uint64_t value) override;
    std::optional<std::vector<uint8_t>> Variable(const std::string& name,
                                                 const Guid& guid) const override;
    void SetVariable(const std::string& name, const Guid& guid,
                     std::vector<uint8_t> bytes) override;
    uint64_t RambAddress() const override { return acpi_.ramb; }
    uint64_t FacsAddress() const override { return acpi_.facs; }
    uint16_t Pm1aEventPort() const override { return settings_.acpi.pm1aEventBlock; }
    uint16_t SmiCommandPort() const override { return settings_.acpi.smiCommandPort; }
    Faults& LiveFaults() override { return faults_; }
    void FirmwareTakeGlobalLock(uint32_t holdMs) override;
    GlobalLockAgent LockAgent() const override;
    uint32_t GlobalLockWord() const override;
    void SetGlobalLockEnabled(bool enabled) override;
    FlashBoard& Flash() override { return *firmware_; }
    size_t OpenAllocations() const override;

    // CPU tuning devices (board_tuning.cpp).
    std::optional<OcDomain> OcMailboxDomain(uint8_t domain) const override;
    void SetOcMailboxDomain(uint8_t domain, const OcDomain& record) override;
    uint32_t OcMailboxFivr() const override;
    uint32_t OcMailboxAvxOffset() const override;
    std::vector<OcMailboxCommand> OcMailboxLog() const override;
    void SetOcMailboxBusy(uint64_t holdUs) override;
    void FailOcMailboxCommand(uint8_t command, uint8_t completion) override;
    void SetOcMailboxUnstable(bool unstable) override;
    std::optional<uint8_t> SmbusRegister(uint8_t device, uint8_t reg) const override;
    void SetSmbusRegister(uint8_t device, uint8_t reg, uint8_t value) override;
    void SetSmbusDevicePresent(uint8_t device, bool present) override;
    std::vector<SmbusTransaction> SmbusLog() const override;
    SmbusHostState SmbusHost() const override;
    void HoldSmbusInUse(uint64_t holdUs) override;
    void SetSmbusAuxControl(uint8_t value) override;
    std::optional<uint32_t> PadConfig(uint32_t pad) const override;
    void SetPadInput(uint32_t pad, bool level) override;

    // Package power (board_power.cpp).
    uint64_t PackageLoadMilliwatts() const override;
    void SetPackageLoadMilliwatts(uint64_t milliwatts) override;
    uint64_t PackageDrawMilliwatts() const override;
    // Cooling and monitoring devices (board_cooling.cpp).
    std::optional<uint8_t> SioRegister(uint8_t device, uint8_t reg) const override;
    void SetSioRegister(uint8_t device, uint8_t reg, uint8_t value) override;
    bool SioConfigMode() const override;
    bool SioPinLevel(uint8_t pin) const override;
    bool SioPinDrives(uint8_t pin) const override;
    void SetSioPinInput(uint8_t pin, bool level) override;
    uint8_t HwmRegister(uint8_t bank, uint8_t reg) const override;
    void SetHwmRegister(uint8_t bank, uint8_t reg, uint8_t value) override;
    uint8_t HwmWindow(uint8_t reg) const override;
    void InjectHwmWindow(uint8_t reg, std::optional<uint8_t> raw) override;
    std::optional<FanState> Fan(const std::string& name) const override;
    bool FanControllersHeld() const override;
    std::vector<std::string> HalfWrittenFanUpdates() const override;
    std::vector<std::string> TakeHalfWrittenFanUpdates() override;
    std::vector<std::string> FanHeaderTrips() const override;
    // Named mutexes (board_mutexes.cpp).
    void HoldSharedMutex(const std::string& name, uint32_t holdMs) override;
    void PollSharedMutex(const std::string& name, uint32_t holdMs) override;
    void AbandonSharedMutex(const std::string& name, uint32_t afterMs) override;
    std::optional<SharedMutexState> SharedMutex(const std::string& name) const override;
    std::string SharedMutexName(uint64_t handle) const override;
    std::vector<std::string> SharedPortCollisions() const override;
    std::vector<std::string> TakeSharedPortCollisions() override;

    // Hooks for device models that later attach to the board.
    void AttachMsr(uint32_t index, MsrFile::Handler handler);

    // Operations of the stand-ins; false or null where the real call would fail.
    bool StandInPortRead(uint32_t port, uint32_t* value, uint32_t width);
    bool StandInPortWrite(uint32_t port, uint32_t value, uint32_t width,
                          const KvioRegisterSet* registers);
    bool StandInMsrRead(uint32_t index, uint64_t* value);
    bool StandInMsrWrite(uint32_t index, const uint64_t* value);
    void* StandInMap(uint64_t physical, uint32_t length, uintptr_t* handle);
    bool StandInUnmap(uintptr_t handle, const void* linear);
    uint64_t StandInAllocate(uint32_t length, uintptr_t* handle);
    bool StandInFree(uintptr_t handle);
    void StandInStepCallback(uintptr_t callback, const KvioStepRecord& record);
    uint32_t StandInTickCount();
    void StandInSleep(uint32_t milliseconds);
    // answer false: the function exists but answers no table.
    uint32_t StandInFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size,
                                  bool answer);
    FirmwareTableMode StandInFirmwareTableMode() const;
    void StandInDebugString(size_t length);
    void StandInCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
    // kernel32's mutex calls (board_mutexes.cpp); handles are 0 on failure.
    uintptr_t StandInOpenMutex(uint32_t access, const char* name);
    uintptr_t StandInCreateMutex(bool initialOwner, const char* name);
    uint32_t StandInWaitForSingleObject(uintptr_t handle, uint32_t milliseconds);
    bool StandInReleaseMutex(uintptr_t handle);

private:
    void PollClocked();  // devices that act on the board clock catch up with it
    void FollowHost();   // a clock that follows the host's catches up with it
    void Record(OpKind kind, uint64_t address, uint32_t width, uint64_t value, int64_t result);
    void Wait(uint64_t us);                           // virtual time that the code spends waiting
    bool Refused(uint64_t address, uint64_t length);  // counts the mapping against the ranges
    const CpuidEntry* FindCpuid(uint32_t leaf, uint32_t subleaf) const;

    mutable std::mutex mutex_;
    Profile settings_;  // what SaveState carries over unchanged (names, ACPI layout, CPUID)
    PhysicalMemory memory_;
    MappingTable mappings_{memory_};
    PortBus ports_;
    MsrFile msrs_;
    VariableStore variables_;
    Faults faults_;
    AcpiLayout acpi_;
    FirmwareLockAgent agent_;
    GlobalLockMonitor lockMonitor_;
    bool OsOwnsGlobalLock() const;
    std::unique_ptr<GlobalLockDevices> lockDevices_;
    // The OS's lock word mapping that has not read the tick count yet (for the churn).
    bool lockWordMapFresh_ = false;
    uint32_t lockTickReads_ = 0;  // first tick-count reads of such mappings
    uint32_t osLockTakes_ = 0;    // locks the OS was seen to take
    bool CoversLockWord(uint64_t address, uint64_t length) const;
    std::unique_ptr<Pm1EventBlock> pm1_;
    std::unique_ptr<ApmControlPort> apm_;
    std::vector<PciFunction> pciFunctions_;
    std::unique_ptr<FlashFirmware> firmware_;

    // CPU tuning devices (board_tuning.cpp).
    void AttachTuningDevices(const Profile& profile);
    void SaveTuningState(Profile& p) const;
    std::unique_ptr<ProcessorMsrs> processor_;
    std::unique_ptr<OcMailbox> ocMailbox_;
    std::unique_ptr<IoDelayPort> delayPort_;
    std::unique_ptr<vboard::SmbusHost> smbus_;  // the class, not the side-door call
    std::map<uint8_t, std::unique_ptr<RegisterTableDevice>> smbusDevices_;
    std::unique_ptr<SidebandPads> pads_;

    // Package power (board_power.cpp).
    void AttachPowerDevices(const Profile& profile);
    void SavePowerState(Profile& p) const;
    std::unique_ptr<PackagePower> power_;
    // Cooling and monitoring devices (board_cooling.cpp).
    void AttachCoolingDevices(const Profile& profile);
    void SaveCoolingState(Profile& p) const;
    std::unique_ptr<SuperIo> superIo_;
    std::unique_ptr<Watchdog> watchdog_;
    std::unique_ptr<HwMonitor> hwm_;
    std::unique_ptr<FanHeaders> fanHeaders_;
    bool hwmDead_ = false;
    // Named mutexes (board_mutexes.cpp). A thread that waits for a mutex another thread of
    // this process holds sleeps on mutexChanged_, woken by a release or by the clock moving.
    void TakeForOther(const std::string& name, uint32_t holdMs, bool abandons, bool again);
    NamedMutexes mutexes_;
    // The program holding a shared-port mutex runs a sequence before an access of this
    // process to `port` (sharing_program.h); called with mutex_ held.
    void SharingProgramsRun(uint16_t port, bool write);
    std::vector<std::string> portCollisions_;
    uint16_t smbusBase_ = 0;  // the SMBus controller's decoded I/O base, 0 when none
    std::condition_variable mutexChanged_;

    uint64_t nowUs_ = 0;
    uint64_t waitedUs_ = 0;
    // Host time that the clock keeps up with, when it follows the host.
    bool followHost_ = false;
    std::chrono::steady_clock::time_point hostStart_;
    uint64_t hostStartUs_ = 0;
    std::vector<LogEntry> log_;
    std::array<uint64_t, size_t(OpKind::Count)> counts_{};
    std::vector<MailboxRecord> mailboxLog_;

    struct Allocation {
        uint64_t address;
        uint32_t length;
    };
    std::map<uintptr_t, Allocation> allocations_;
    uintptr_t nextAllocationHandle_ = 1;
    uint64_t nextAllocation_;
};

}  // namespace vboard
