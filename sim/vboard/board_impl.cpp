// The board: construction from a profile, the side door for tools and tests, and the logged
// operations behind the stand-ins.
#include "sim/vboard/board_impl.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <cpuid.h>

#include "sim/vboard/acpi_contract.h"
#include "sim/vboard/pci_config.h"
#include "sim/vboard/variable_mailbox.h"

namespace vboard {

namespace {

// Conventional memory below the video window; what a stray pointer of 0 lands in.
constexpr uint64_t kLowMemorySize = 0xA0000;
// Blocks handed out by AllocatePhysMemory come from here, page by page, below 4 GiB.
constexpr uint64_t kAllocationBase = 0x60000000;
// Exclusive end: a block may finish exactly here. The window spans 0x1A000000 bytes (416 MiB), and
// freeing a block gives none of it back, since nextAllocation_ only moves up.
constexpr uint64_t kAllocationLimit = 0x7A000000;
constexpr uint64_t kPageSize = 0x1000;
// The driver returns the pages as it finds them; a recognisable pattern instead of zeros
// shows code that forgets to initialise them.
constexpr uint8_t kFreshPageByte = 0xCC;
// 32768 entries; a longer log still works, the vector then regrows.
constexpr size_t kLogReserve = 1 << 15;

// Has to pass before WidthMask is used: a width of 8 would shift a 32-bit value by 64 bits, which
// is undefined.
bool ValidPortWidth(uint32_t width) {
    return width == 1 || width == 2 || width == 4;
}

// Width 1 gives 0xFF and width 2 gives 0xFFFF. Width 4 is a case of its own because shifting a
// 32-bit value by 32 is undefined.
uint32_t WidthMask(uint32_t width) {
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

}  // namespace

// The order of the steps matters. Memory, ports and firmware come first, then the lock wiring that
// needs the ACPI addresses, then the devices that need lockDevices_, and last the clock and what
// counts from it. A std::invalid_argument from either device-building block reaches the caller as
// a ProfileError.
BoardImpl::BoardImpl(const Profile& profile) : settings_(profile) {
    try {
        memory_.Add(0, kLowMemorySize, RegionKind::Ram, "conventional memory");
        // A copy, because the DSDT names are derived from the flash settings; settings_ keeps the
        // ACPI section as the profile gave it.
        AcpiSettings acpiSettings = profile.acpi;
        acpiSettings.firmwareNames = FlashFirmware::DsdtNames(profile.flash);
        acpi_ = BuildAcpi(memory_, acpiSettings);
        for (const auto& f : profile.pci) {
            AddPciFunction(memory_, f.function, f.registers);
            pciFunctions_.push_back(f.function);
        }
        pm1_ = std::make_unique<Pm1EventBlock>(profile.pm1Status, profile.pm1Enable,
                                               agent_.Counters());
        const uint16_t pm1a = profile.acpi.pm1aEventBlock;
        // One object serves two port ranges. Both calls pass pm1a last, although the second range
        // starts kLockReleaseOffset higher.
        ports_.Attach(pm1a, kPm1EventLength, *pm1_, pm1a);
        ports_.Attach(uint16_t(pm1a + kLockReleaseOffset), kLockReleaseLength, *pm1_, pm1a);
        apm_ = std::make_unique<ApmControlPort>(faults_);
        ports_.Attach(profile.acpi.smiCommandPort, kApmPortCount, *apm_,
                      profile.acpi.smiCommandPort);
        // Wait takes no lock itself, so the firmware must hold mutex_ whenever it calls back to
        // let time pass.
        firmware_ =
            std::make_unique<FlashFirmware>(mutex_, memory_, ports_, *apm_, variables_,
                                            profile.flash, [this](uint64_t us) { Wait(us); });
    } catch (const std::invalid_argument& e) {
        throw ProfileError(std::string("profile cannot be built: ") + e.what());
    }

    // Turns the physical address of the lock word into a host pointer: a word at 0x7000F010 in a
    // region based at 0x7000F000 lies 0x10 bytes into its Data(). The agent keeps working on the
    // word there, so that region must stay in place for the life of the board.
    auto* lockWord = reinterpret_cast<uint32_t*>(
        memory_.FindContaining(acpi_.globalLockWord, 4)->Data() +
        (acpi_.globalLockWord - memory_.Find(acpi_.globalLockWord)->Base()));
    *lockWord = profile.globalLockWord;
    // The agent and the PM1 block signal each other: the agent sets the global lock status bit,
    // and a release signal written by the OS comes back to the agent. The lambda reads nowUs_ when
    // it runs, so the agent gets the time of the signal.
    agent_.Attach(lockWord, [this] { pm1_->SetGblSts(); });
    pm1_->OnReleaseSignal([this] { agent_.OnReleaseSignal(nowUs_); });
    lockDevices_ = std::make_unique<GlobalLockDevices>(agent_, lockMonitor_,
                                                       [this] { return OsOwnsGlobalLock(); });
    agent_.SetWork(lockDevices_->Work());

    // The firmware serves the variable mailbox from its buffer whether or not the DSDT
    // tells the OS where that buffer is.
    const uint64_t buffer = profile.acpi.rambAddress;
    // Runs inside the port write that raises the SMI, with mutex_ already held by the caller, so
    // it must not lock again. The register set is ignored because the request lies in the buffer.
    apm_->Register(mailbox_hw::kSmiValue, [this, buffer](const KvioRegisterSet*) {
        MailboxRecord record = ServeMailboxRequest(memory_, buffer, variables_);
        // A write of the lighting variable is reported to the lock monitor together with who owns
        // the global lock at that moment. Other requests are just logged.
        if (record.command == mailbox_hw::kCommandSet && record.name == kLightingVariable) {
            lockMonitor_.Access(
                LockedResource::Lighting, OsOwnsGlobalLock(),
                "write of " + record.name + " offset " + std::to_string(record.offset));
        }
        // Moved last: the check above still reads the record's name and offset.
        mailboxLog_.push_back(std::move(record));
    });

    for (const auto& [index, value] : profile.msrs) {
        msrs_.Write(index, value);
    }
    try {
        // Must precede the cooling devices, which set inputs on pads_, and the SMBus wiring below,
        // which looks through smbusDevices_ and uses smbus_.
        AttachTuningDevices(profile);
        AttachCoolingDevices(profile);
        // The regulator is optional: a profile without a device at this address passes null to
        // WatchSmbus.
        auto regulator = smbusDevices_.find(kVrControllerAddress);
        lockDevices_->WatchSmbus(
            *smbus_, regulator != smbusDevices_.end() ? regulator->second.get() : nullptr);
        smbus_->OnStart([this](uint8_t address, uint8_t command) {
            lockDevices_->SmbusStart(address, command);
        });
    } catch (const std::invalid_argument& e) {
        throw ProfileError(std::string("profile cannot be built: ") + e.what());
    }
    for (const auto& v : profile.variables) {
        variables_.Set(v.name, v.guid, v.bytes);
    }
    // The working copy. Refused counts its entries down as mappings are made, and SaveState stores
    // the remaining counts, so a restored board goes on where this one stopped.
    faults_ = profile.faults;
    nowUs_ = profile.clockUs;
    AttachPowerDevices(profile);  // after the clock is set: energy counts from now on
    nextAllocation_ = kAllocationBase;
    // Room for a plug-in load's operations without regrowing: the pages are touched only as
    // entries fill them.
    log_.reserve(kLogReserve);
}

std::shared_ptr<Board> Board::Create(const nlohmann::ordered_json& profile) {
    return std::make_shared<BoardImpl>(ParseProfile(profile));
}

// Starts from the profile the board was built with and overwrites the parts that have live state.
// Settings that do not change at run time, such as the CPUID entries, go out as they came in.
nlohmann::ordered_json BoardImpl::SaveState() const {
    std::lock_guard lock(mutex_);
    Profile p = settings_;
    p.clockUs = nowUs_;
    p.globalLockWord = agent_.Word();
    p.pm1Status = pm1_->Status();
    p.pm1Enable = pm1_->Enable();
    p.faults = faults_;
    // The copy already lists the functions from the profile; without the clear, each would appear
    // twice.
    p.pci.clear();
    for (const PciFunction& f : pciFunctions_) {
        PciFunctionState state{f, {}};
        const uint8_t* space = memory_.Find(PciConfigAddress(f))->Data();
        // Walks the configuration space one dword at a time and keeps just the nonzero ones, which
        // keeps the saved profile short. memcpy avoids reading the byte array through a uint32_t
        // pointer.
        for (uint16_t offset = 0; offset < kPciFunctionSpace; offset += 4) {
            uint32_t value = 0;
            std::memcpy(&value, space + offset, 4);
            if (value != 0) {
                state.registers[offset] = value;
            }
        }
        p.pci.push_back(std::move(state));
    }
    p.msrs = msrs_.Stored();
    p.variables = variables_.All();
    p.flash = firmware_->Settings();
    SaveTuningState(p);
    SavePowerState(p);
    SaveCoolingState(p);
    return ProfileToJson(p);
}

// --- clock, log and counters ---

void BoardImpl::PollClocked() {
    // Called after the clock moves and after port writes, so that time-outs and lock hand-overs
    // take effect at once. The caller holds mutex_.
    agent_.Poll(nowUs_);
    // Null until AttachCoolingDevices has run; the clock may be polled before that, while the
    // board is being built.
    if (watchdog_) {
        watchdog_->Poll(nowUs_);
    }
}

// Pulls the board's clock up to host time but never back. If following began at 1000 us and 500 us
// have passed, the host stands at 1500; a board already waited on to 2000 stays there until the
// host overtakes it. waitedUs_ is left alone, so real time does not enter ModelledMicros.
void BoardImpl::FollowHost() {
    if (followHost_) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - hostStart_);
        const uint64_t hostUs = hostStartUs_ + uint64_t(elapsed.count());
        if (hostUs > nowUs_) {
            nowUs_ = hostUs;
            PollClocked();
        }
    }
}

// Expects mutex_ to be held. By convention the result is 0 for success and -1 for failure, except
// for firmware tables, where it is the table length. Failed operations are counted as well.
void BoardImpl::Record(OpKind kind, uint64_t address, uint32_t width, uint64_t value,
                       int64_t result) {
    FollowHost();
    log_.push_back(LogEntry{kind, address, width, value, result, nowUs_});
    ++counts_[size_t(kind)];
}

// Simulated time spent by the code under test: it moves the clock and also adds to waitedUs_,
// which ModelledMicros reports. No thread really sleeps here. The caller holds mutex_.
void BoardImpl::Wait(uint64_t us) {
    nowUs_ += us;
    waitedUs_ += us;
    PollClocked();
    mutexChanged_.notify_all();  // a blocked mutex wait may have reached its timeout
}

uint64_t BoardImpl::NowUs() const {
    std::lock_guard lock(mutex_);
    return nowUs_;
}

// Ties the board's present time to the host's present time; FollowHost measures from this pair. A
// second call ties them anew.
void BoardImpl::FollowHostClock() {
    std::lock_guard lock(mutex_);
    followHost_ = true;
    hostStart_ = std::chrono::steady_clock::now();
    hostStartUs_ = nowUs_;
}

// Unlike Wait, leaves waitedUs_ alone, so time pushed on from the side door does not count as time
// the tested code spent.
void BoardImpl::AdvanceUs(uint64_t us) {
    std::lock_guard lock(mutex_);
    nowUs_ += us;
    PollClocked();
    mutexChanged_.notify_all();
}

std::vector<LogEntry> BoardImpl::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<MailboxRecord> BoardImpl::MailboxLog() const {
    std::lock_guard lock(mutex_);
    return mailboxLog_;
}

uint64_t BoardImpl::Count(OpKind kind) const {
    std::lock_guard lock(mutex_);
    // A kind beyond the table counts as zero instead of reading past the array.
    return size_t(kind) < counts_.size() ? counts_[size_t(kind)] : 0;
}

double BoardImpl::ModelledMicros() const {
    std::lock_guard lock(mutex_);
    double total = double(waitedUs_);
    for (size_t k = 0; k < counts_.size(); ++k) {
        total += double(counts_[k]) * ModelledCostMicros(OpKind(k));
    }
    return total;
}

// Also resets the waited time, so ModelledMicros starts again from zero. The board's clock runs
// on, and later log entries keep their absolute times.
void BoardImpl::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
    counts_.fill(0);
    mailboxLog_.clear();
    waitedUs_ = 0;
    mappings_.ForgetClosed();
}

// --- mappings ---

size_t BoardImpl::OpenMappings() const {
    std::lock_guard lock(mutex_);
    return mappings_.Open();
}

void BoardImpl::KeepMappingsOf(uint64_t address, uint64_t length) {
    std::lock_guard lock(mutex_);
    mappings_.Keep(address, length);
}

size_t BoardImpl::KeptMappings() const {
    std::lock_guard lock(mutex_);
    return mappings_.Kept();
}

std::vector<std::string> BoardImpl::BoardResets() const {
    std::lock_guard lock(mutex_);
    return watchdog_->Resets();
}

std::vector<std::string> BoardImpl::TakeBoardResets() {
    std::lock_guard lock(mutex_);
    return watchdog_->TakeResets();
}

std::vector<std::string> BoardImpl::LockViolations() const {
    std::lock_guard lock(mutex_);
    return lockMonitor_.Violations();
}

// All four bytes have to lie inside the range. For a word at 0x1000, a mapping of 4 bytes from
// there covers it and one of 3 does not.
bool BoardImpl::CoversLockWord(uint64_t address, uint64_t length) const {
    return address <= acpi_.globalLockWord && acpi_.globalLockWord + 4 <= address + length;
}

// The owned bit looks the same whichever side set it, so the OS is the owner when the bit is set
// and the agent is not holding.
bool BoardImpl::OsOwnsGlobalLock() const {
    return (agent_.Word() & acpi_hw::kGlobalLockOwned) != 0 && !agent_.Holding();
}

std::vector<std::string> BoardImpl::MappingErrors() const {
    std::lock_guard lock(mutex_);
    return mappings_.Errors();
}

uint32_t BoardImpl::PeakOverlappingMappings(uint64_t address, uint32_t length) const {
    std::lock_guard lock(mutex_);
    return mappings_.PeakOverlapping(address, length);
}

// Counts down as it answers, so it must be asked exactly once per mapping. With afterMaps 2 and
// refusals 1, the first two overlapping mappings pass, the third is refused and the fourth passes.
// An entry without a refusals number goes on refusing for good.
bool BoardImpl::Refused(uint64_t address, uint64_t length) {
    bool refused = false;
    for (RefusedMap& r : faults_.refusedMaps) {
        // Both ranges are half open: a mapping that ends where a refused range begins does not
        // touch it.
        if (!(address < r.end && r.begin < address + length)) {
            continue;
        }
        // Every overlapping range counts this mapping, whichever of them refuses it.
        if (r.afterMaps > 0) {
            --r.afterMaps;
        } else if (!r.refusals) {
            refused = true;
        } else if (*r.refusals > 0) {
            --*r.refusals;
            refused = true;
        }
    }
    return refused;
}

// --- side door ---

void BoardImpl::ReadPhys(uint64_t address, void* out, size_t n) const {
    std::lock_guard lock(mutex_);
    memory_.Read(address, out, n);
}

void BoardImpl::WritePhys(uint64_t address, const void* in, size_t n) {
    std::lock_guard lock(mutex_);
    memory_.Write(address, in, n);
    // The write may span several regions, so the search goes on after a hit. The refresh comes
    // after the bytes are in place.
    for (const auto& [base, region] : memory_.Regions()) {
        if (region->OverlapsReadOnly(address, n)) {
            region->RefreshReadOnly();
        }
    }
}

// Reads without logging or counting, unlike StandInPortRead. An invalid width gives 0, which looks
// the same as a register holding 0.
uint32_t BoardImpl::PortRead(uint16_t port, uint32_t width) {
    std::lock_guard lock(mutex_);
    return ValidPortWidth(width) ? ports_.Read(port, width) : 0;
}

void BoardImpl::PortWrite(uint16_t port, uint32_t value, uint32_t width) {
    std::lock_guard lock(mutex_);
    if (ValidPortWidth(width)) {
        ports_.Write(port, value & WidthMask(width), width);
        // Lets the agent and the watchdog react to the write before the lock is given up.
        PollClocked();
    }
}

uint64_t BoardImpl::Msr(uint32_t index) const {
    std::lock_guard lock(mutex_);
    return msrs_.Read(index);
}

void BoardImpl::SetMsr(uint32_t index, uint64_t value) {
    std::lock_guard lock(mutex_);
    // The processor is asked first, then the power model; the plain store below is reached when
    // neither claims the register.
    if (processor_->SideWrite(index, value) || power_->SideWrite(index, value)) {
        return;  // read-only registers and fields take a side write as given
    }
    msrs_.Write(index, value);
}

void BoardImpl::AttachMsr(uint32_t index, MsrFile::Handler handler) {
    std::lock_guard lock(mutex_);
    msrs_.Attach(index, std::move(handler));
}

std::optional<std::vector<uint8_t>> BoardImpl::Variable(const std::string& name,
                                                        const Guid& guid) const {
    std::lock_guard lock(mutex_);
    // The type needs its namespace here because the method of the same name hides it. The bytes
    // are copied out while the lock is held, since the pointer leads into variables_.
    const vboard::Variable* v = variables_.Find(name, guid);
    return v != nullptr ? std::optional(v->bytes) : std::nullopt;
}

void BoardImpl::SetVariable(const std::string& name, const Guid& guid, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    variables_.Set(name, guid, std::move(bytes));
}

// --- firmware lock agent ---

void BoardImpl::FirmwareTakeGlobalLock(uint32_t holdMs) {
    std::lock_guard lock(mutex_);
    agent_.Take(holdMs, nowUs_);
}

Board::GlobalLockAgent BoardImpl::LockAgent() const {
    std::lock_guard lock(mutex_);
    return agent_.Counters();
}

uint32_t BoardImpl::GlobalLockWord() const {
    std::lock_guard lock(mutex_);
    return agent_.Word();
}

void BoardImpl::SetGlobalLockEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    pm1_->SetGblEn(enabled);
}

// --- stand-in operations ---

bool BoardImpl::StandInPortRead(uint32_t port, uint32_t* value, uint32_t width) {
    std::lock_guard lock(mutex_);
    FollowHost();  // the access sees the clock as it is now, after a real wait too
    if (value == nullptr || !ValidPortWidth(width)) {
        Record(OpKind::PortRead, port, width, 0, -1);
        return false;
    }
    // The processor puts the low 16 bits of the port number on the bus.
    SharingProgramsRun(uint16_t(port), false);
    const uint32_t read = ports_.Read(uint16_t(port), width);
    *value = read;
    // Logged after the read so the entry can carry the value. A successful access logs the port as
    // the bus saw it: 0x12345 appears as 0x2345.
    Record(OpKind::PortRead, uint16_t(port), width, read, 0);
    return true;
}

bool BoardImpl::StandInPortWrite(uint32_t port, uint32_t value, uint32_t width,
                                 const KvioRegisterSet* registers) {
    std::lock_guard lock(mutex_);
    FollowHost();  // the access sees the clock as it is now, after a real wait too
    // A write that raises an SMI is logged and counted as Smi, not as PortWrite.
    const bool smi = ports_.RaisesSmi(uint16_t(port));
    const OpKind kind = smi ? OpKind::Smi : OpKind::PortWrite;
    if (!ValidPortWidth(width)) {
        Record(kind, port, width, value, -1);
        return false;
    }
    const uint32_t written = value & WidthMask(width);
    // Logged before the write takes place, so whatever the write sets off, such as time spent by
    // the firmware, comes after it in the log.
    Record(kind, uint16_t(port), width, written, 0);
    SharingProgramsRun(uint16_t(port), true);
    // The caller's registers are visible to the SMI handler for this one write. The null
    // afterwards keeps a pointer into the caller's frame from outliving the call.
    apm_->LoadRegisters(registers);
    ports_.Write(uint16_t(port), written, width);
    apm_->LoadRegisters(nullptr);
    PollClocked();
    return true;
}

bool BoardImpl::StandInMsrRead(uint32_t index, uint64_t* value) {
    std::lock_guard lock(mutex_);
    FollowHost();  // the access sees the clock as it is now, after a real wait too
    if (value == nullptr || !processor_->Implemented(index)) {
        Record(OpKind::MsrRead, index, 8, 0, -1);  // an unimplemented MSR faults
        return false;
    }
    *value = msrs_.Read(index);
    Record(OpKind::MsrRead, index, 8, *value, 0);
    return true;
}

bool BoardImpl::StandInMsrWrite(uint32_t index, const uint64_t* value) {
    std::lock_guard lock(mutex_);
    FollowHost();  // the access sees the clock as it is now, after a real wait too
    const bool listedFault = std::find(faults_.msrWriteFaults.begin(), faults_.msrWriteFaults.end(),
                                       index) != faults_.msrWriteFaults.end();
    // The null test stands first because the last test reads through the pointer. A refused write
    // leaves the register unchanged.
    if (value == nullptr || !processor_->Implemented(index) || listedFault ||
        msrs_.WriteFaults(index, *value)) {
        Record(OpKind::MsrWrite, index, 8, value != nullptr ? *value : 0, -1);
        return false;
    }
    msrs_.Write(index, *value);
    Record(OpKind::MsrWrite, index, 8, *value, 0);
    return true;
}

void* BoardImpl::StandInMap(uint64_t physical, uint32_t length, uintptr_t* handle) {
    std::lock_guard lock(mutex_);
    FollowHost();  // the access sees the clock as it is now, after a real wait too
    // Cleared before the checks, so a failed mapping leaves 0 and no stale handle.
    if (handle != nullptr) {
        *handle = 0;
    }
    // Refused stands last: a call that is invalid anyway must not use up one of its counts.
    if (handle == nullptr || length == 0 || Refused(physical, length)) {
        Record(OpKind::Map, physical, length, 0, -1);
        return nullptr;
    }
    uintptr_t h = 0;
    uint8_t* linear = mappings_.Map(physical, length, h);
    *handle = h;
    // Stays set when other ranges are mapped in between; a tick count read or the unmapping of the
    // lock word clears it.
    lockWordMapFresh_ = lockWordMapFresh_ || CoversLockWord(physical, length);
    Record(OpKind::Map, physical, length, h, 0);
    return linear;
}

bool BoardImpl::StandInUnmap(uintptr_t handle, const void* linear) {
    std::lock_guard lock(mutex_);
    const UnmapOutcome outcome = mappings_.Unmap(handle, linear);
    if (outcome.ok) {
        firmware_->AfterUnmap(outcome.address, outcome.length);  // the flash window is read-only
    }
    // Stores through a mapped pointer cannot be seen as they happen. The changed bytes surface
    // here, one log entry per byte, ahead of the Unmap entry.
    for (const MemoryChange& change : outcome.deviceWrites) {
        Record(OpKind::MemoryWrite, change.address, 1, change.value, 0);
    }
    if (outcome.ok && CoversLockWord(outcome.address, outcome.length)) {
        lockWordMapFresh_ = false;
        // A lock the OS has just taken: now and then the firmware asks for it at once.
        const FirmwareLockSettings& f = settings_.firmwareLock;
        // The zero test switches contention off and guards the division. The counter stands last,
        // so it moves only when the OS owns the lock and the agent is idle: with contendEvery 3,
        // the third and sixth such unmaps bring a request.
        if (f.contendEvery != 0 && OsOwnsGlobalLock() && agent_.Idle() &&
            ++osLockTakes_ % f.contendEvery == 0) {
            agent_.Take(f.contendHoldMs, nowUs_);
        }
    }
    Record(OpKind::Unmap, outcome.address, outcome.length, handle, outcome.ok ? 0 : -1);
    return outcome.ok;
}

uint64_t BoardImpl::StandInAllocate(uint32_t length, uintptr_t* handle) {
    std::lock_guard lock(mutex_);
    if (handle != nullptr) {
        *handle = 0;
    }
    // Rounds up to whole pages: 1 becomes 0x1000 and 0x1001 becomes 0x2000. The sum is done in 64
    // bits, so a length near 4 GiB does not wrap to a small size but fails the limit test below.
    const uint64_t size = (uint64_t(length) + kPageSize - 1) / kPageSize * kPageSize;
    if (handle == nullptr || length == 0 || nextAllocation_ + size > kAllocationLimit) {
        Record(OpKind::AllocPhys, 0, length, 0, -1);
        return 0;
    }
    const uint64_t address = nextAllocation_;
    try {
        Region& region = memory_.Add(address, size, RegionKind::Ram, "allocated block");
        std::memset(region.Data(), kFreshPageByte, size_t(size));
    } catch (const std::invalid_argument&) {
        Record(OpKind::AllocPhys, address, length, 0, -1);  // a profile put memory there
        return 0;
    }
    nextAllocation_ += size;
    // Handles count up and are not reused, so a stale one cannot free a newer block.
    const uintptr_t h = nextAllocationHandle_++;
    allocations_[h] = Allocation{address, length};
    *handle = h;
    Record(OpKind::AllocPhys, address, length, h, 0);
    return address;
}

bool BoardImpl::StandInFree(uintptr_t handle) {
    std::lock_guard lock(mutex_);
    auto it = allocations_.find(handle);
    if (it == allocations_.end()) {
        Record(OpKind::FreePhys, 0, 0, handle, -1);
        return false;
    }
    // Logged before the erase, which ends the entry the iterator points to. The length is the one
    // asked for, not the rounded size.
    Record(OpKind::FreePhys, it->second.address, it->second.length, handle, 0);
    memory_.Remove(it->second.address);
    allocations_.erase(it);
    return true;
}

void BoardImpl::StandInStepCallback(uintptr_t callback, const KvioStepRecord& record) {
    std::function<void(const StepRecordSeen&)> listener;
    StepRecordSeen seen{};
    {
        std::lock_guard lock(mutex_);
        uint64_t head = 0;
        // The log keeps just the first eight bytes of the record.
        std::memcpy(&head, record.bytes, sizeof head);
        Record(OpKind::StepCallback, callback, sizeof record, head, 0);
        // The listener and what it will be shown are gathered under the lock and used after it is
        // released, so a callback may call board methods that take mutex_ themselves.
        listener = firmware_->OnStep(callback, record, &seen);
    }
    if (listener) {
        listener(seen);  // the tool's callback runs outside the board's lock
    }
}

size_t BoardImpl::OpenAllocations() const {
    std::lock_guard lock(mutex_);
    return allocations_.size();
}

uint32_t BoardImpl::StandInTickCount() {
    std::lock_guard lock(mutex_);
    // Each reading costs a little time, so a loop that polls the tick count until a deadline ends
    // even if nothing else moves the clock.
    Wait(kTickCountStepUs);
    if (lockWordMapFresh_) {
        // The OS has read the lock word and not yet exchanged it: now and then the firmware
        // takes the word in between.
        lockWordMapFresh_ = false;
        const FirmwareLockSettings& f = settings_.firmwareLock;
        // The counter moves only for readings made while the lock word mapping is fresh: with
        // churnEvery 4, every fourth such reading lets the firmware in.
        if (f.churnEvery != 0 && ++lockTickReads_ % f.churnEvery == 0) {
            agent_.Churn(f.churnHoldUs, nowUs_);
        }
    }
    const auto ms = uint32_t(nowUs_ / 1000);  // wraps after 49.7 days, as the real one does
    Record(OpKind::TickCount, 0, 4, ms, 0);
    return ms;
}

void BoardImpl::StandInSleep(uint32_t milliseconds) {
    std::lock_guard lock(mutex_);
    // Logged before the wait, so the entry bears the time the sleep began. It holds the
    // milliseconds asked for, while the clock moves by the granularity-dependent duration.
    Record(OpKind::Sleep, 0, 4, milliseconds, 0);
    Wait(SleepDurationUs(milliseconds, settings_.os.sleepGranularityUs));
}

FirmwareTableMode BoardImpl::StandInFirmwareTableMode() const {
    std::lock_guard lock(mutex_);
    return faults_.firmwareTable;
}

uint32_t BoardImpl::StandInFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer,
                                         uint32_t size, bool answer) {
    std::lock_guard lock(mutex_);
    // Stays 0 for another provider, for an unknown table or when the caller wants no answer. The
    // first table with the signature wins.
    uint32_t result = 0;
    if (answer && provider == acpi_hw::kFirmwareTableProviderAcpi) {
        for (const AcpiTable& table : acpi_.tables) {
            if (table.signature != tableId) {
                continue;
            }
            // As on Windows: a buffer too small gets nothing and learns the size it needs.
            result = table.length;
            if (buffer != nullptr && size >= table.length) {
                memory_.Read(table.address, buffer, table.length);
            }
            break;
        }
    }
    Record(OpKind::FirmwareTable, tableId, size, provider, result);
    return result;
}

void BoardImpl::StandInDebugString(size_t length) {
    std::lock_guard lock(mutex_);
    Record(OpKind::DebugString, 0, uint32_t(length), 0, 0);
}

// An exact subleaf wins wherever it stands in the list; an entry without a subleaf is the
// fallback. With leaf 4 listed once for subleaf 1 and once without, subleaf 1 gets the first and
// subleaf 2 the second. The pointer leads into settings_.
const CpuidEntry* BoardImpl::FindCpuid(uint32_t leaf, uint32_t subleaf) const {
    const CpuidEntry* anySubleaf = nullptr;
    for (const auto& e : settings_.cpuid) {
        if (e.leaf != leaf) {
            continue;
        }
        if (e.subleaf == subleaf) {
            return &e;
        }
        if (!e.subleaf) {
            anySubleaf = &e;
        }
    }
    return anySubleaf;
}

void BoardImpl::StandInCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    std::lock_guard lock(mutex_);
    const CpuidEntry* entry = FindCpuid(leaf, subleaf);
    if (entry == nullptr) {
        // A leaf above the highest basic or extended leaf answers what the highest basic leaf
        // does, as Intel processors do; a missing leaf within range answers zeros.
        const uint32_t rangeBase = leaf & 0x80000000u;
        // The base leaf of a range reports its highest leaf in regs[0]. If 0x80000000 reports
        // 0x80000008, a query for 0x80000009 is above the range and is answered from the highest
        // basic leaf.
        const CpuidEntry* range = FindCpuid(rangeBase, 0);
        const CpuidEntry* basic = FindCpuid(0, 0);
        if (range != nullptr && basic != nullptr && leaf > range->regs[0]) {
            entry = FindCpuid(basic->regs[0], subleaf);
        }
    }
    if (entry != nullptr && entry->fromHost) {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // Runs with the leaf and subleaf of the query, since an entry without a subleaf stands for
        // many.
        __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
        regs[0] = eax;
        regs[1] = ebx;
        regs[2] = ecx;
        regs[3] = edx;
    } else {
        for (int i = 0; i < 4; ++i) {
            regs[i] = entry != nullptr ? entry->regs[i] : 0;
        }
    }
    Record(OpKind::Cpuid, leaf, 0, subleaf, 0);
}

}  // namespace vboard
