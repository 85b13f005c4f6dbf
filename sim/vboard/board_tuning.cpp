// The CPU tuning devices on the board: processor MSRs, the overclocking mailbox, the SMBus
// host with its regulator controllers, the sideband pads and the graphics ratio bytes; their
// construction, saving and side door.
#include "sim/vboard/board_impl.h"

#include <cstring>

#include "sim/vboard/igd_ratio_bytes.h"

namespace vboard {

namespace {
// Builds the tuning devices from a profile, wires them to the MSR, port and memory models, writes
// their state back to a profile, and gives tests locked access to them. AttachTuningDevices must
// run before the rest, which dereference the device pointers unchecked. Guest accesses reach the
// devices through the handlers and ports attached there, while the side door calls the same
// objects directly, so both see one state.
constexpr PciFunction kSmbusFunction{0, 31, 4};
constexpr uint16_t kPciCommand = 0x04;
constexpr uint16_t kPciCommandIoSpace = 1u << 0;
}  // namespace

void BoardImpl::AttachTuningDevices(const Profile& profile) {
    processor_ = std::make_unique<ProcessorMsrs>(msrs_, profile.efficientCores);
    ocMailbox_ = std::make_unique<OcMailbox>(profile.ocMailbox, nowUs_, msrs_);
    msrs_.Attach(kMsrOcMailbox, ocMailbox_->Handler());

    // The port reports its delays through this callback, which turns them into board clock time by
    // way of Wait.
    delayPort_ = std::make_unique<IoDelayPort>([this](uint64_t us) { Wait(us); });
    ports_.Attach(kIoDelayPort, 1, *delayPort_, kIoDelayPort);

    smbus_ = std::make_unique<vboard::SmbusHost>(nowUs_, profile.smbus.transactionUs);
    for (const SmbusDeviceState& d : profile.smbus.devices) {
        auto device = std::make_unique<RegisterTableDevice>(
            RegistersOf(d.address), d.present, d.registers, d.unanswered, d.acceptedWrites);
        // The host gets a reference while smbusDevices_ takes ownership on the next line. Moving
        // the unique_ptr leaves the device at its address, so the reference holds for as long as
        // the map entry does.
        smbus_->AttachDevice(d.address, *device);
        smbusDevices_[d.address] = std::move(device);
    }
    // The host decodes its I/O block where register 0x20 of 0:31.4 puts it when the boot
    // firmware enabled I/O space. A later rewrite of the base does not move it (not modelled).
    if (const Region* space = memory_.Find(PciConfigAddress(kSmbusFunction))) {
        uint16_t command = 0;
        uint16_t base = 0;
        // Copied bytewise because Data() is advanced by a byte offset; a 16-bit load through a
        // cast pointer would bring alignment and aliasing rules into play.
        std::memcpy(&command, space->Data() + kPciCommand, 2);
        std::memcpy(&base, space->Data() + kSmbusPciBase, 2);
        base &= kSmbusPciBaseMask;
        // Both are needed: with I/O space off or a base of zero after masking, the host gets no
        // ports, though the side door still reaches it and its devices.
        if ((command & kPciCommandIoSpace) != 0 && base != 0) {
            ports_.Attach(base, kSmbusIoSize, *smbus_, base);
            // SharingProgramsRun uses this base to tell whether a port belongs to the SMBus.
            smbusBase_ = base;
        }
    }

    pads_ = std::make_unique<SidebandPads>(memory_, profile.pads);
    AddIgdRatioBytes(memory_, profile.igd);
}

void BoardImpl::SaveTuningState(Profile& p) const {
    for (const auto& [index, value] : processor_->Values()) {
        p.msrs[index] = value;
    }
    p.msrs.erase(kMsrOcMailbox);  // the mailbox saves its records, not its register
    p.ocMailbox = ocMailbox_->Settings();
    // Updates the devices p already lists and adds none, so p should come from the profile the
    // board was built with; at() throws for an address that was never attached.
    for (SmbusDeviceState& d : p.smbus.devices) {
        const RegisterTableDevice& device = *smbusDevices_.at(d.address);
        d.present = device.Present();
        d.registers = device.Values();
        d.acceptedWrites = device.AcceptedWrites();
    }
    p.pads = pads_->State();
    p.igd = ReadIgdRatioBytes(memory_);
}

std::optional<OcDomain> BoardImpl::OcMailboxDomain(uint8_t domain) const {
    std::lock_guard lock(mutex_);
    // Looked up with find, so asking for an unknown domain returns nullopt and does not create a
    // record, as the indexing in SetOcMailboxDomain does.
    auto it = ocMailbox_->Domains().find(domain);
    return it != ocMailbox_->Domains().end() ? std::optional(it->second) : std::nullopt;
}

void BoardImpl::SetOcMailboxDomain(uint8_t domain, const OcDomain& record) {
    std::lock_guard lock(mutex_);
    ocMailbox_->Domains()[domain] = record;
}

uint32_t BoardImpl::OcMailboxFivr() const {
    std::lock_guard lock(mutex_);
    return ocMailbox_->Fivr();
}

uint32_t BoardImpl::OcMailboxAvxOffset() const {
    std::lock_guard lock(mutex_);
    return ocMailbox_->AvxOffset();
}

std::vector<OcMailboxCommand> BoardImpl::OcMailboxLog() const {
    std::lock_guard lock(mutex_);
    return ocMailbox_->Log();
}

void BoardImpl::SetOcMailboxBusy(uint64_t holdUs) {
    std::lock_guard lock(mutex_);
    ocMailbox_->Hold(holdUs);
}

void BoardImpl::FailOcMailboxCommand(uint8_t command, uint8_t completion) {
    std::lock_guard lock(mutex_);
    ocMailbox_->Fail(command, completion);
}

void BoardImpl::SetOcMailboxUnstable(bool unstable) {
    std::lock_guard lock(mutex_);
    ocMailbox_->SetUnstable(unstable);
}

std::optional<uint8_t> BoardImpl::SmbusRegister(uint8_t device, uint8_t reg) const {
    std::lock_guard lock(mutex_);
    auto it = smbusDevices_.find(device);
    // An address without a device gives nullopt; otherwise the device's own Get decides what the
    // register reads as.
    return it != smbusDevices_.end() ? it->second->Get(reg) : std::nullopt;
}

void BoardImpl::SetSmbusRegister(uint8_t device, uint8_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    // An address the profile did not list is ignored, so devices cannot be added this way.
    if (auto it = smbusDevices_.find(device); it != smbusDevices_.end()) {
        it->second->Set(reg, value);
    }
}

void BoardImpl::SetSmbusDevicePresent(uint8_t device, bool present) {
    std::lock_guard lock(mutex_);
    if (auto it = smbusDevices_.find(device); it != smbusDevices_.end()) {
        // The device stays attached and in the map, so it can be made present again later.
        it->second->SetPresent(present);
    }
}

std::vector<SmbusTransaction> BoardImpl::SmbusLog() const {
    std::lock_guard lock(mutex_);
    return smbus_->Log();
}

SmbusHostState BoardImpl::SmbusHost() const {
    std::lock_guard lock(mutex_);
    return smbus_->State();
}

void BoardImpl::HoldSmbusInUse(uint64_t holdUs) {
    std::lock_guard lock(mutex_);
    smbus_->HoldInUse(holdUs);
}

void BoardImpl::SetSmbusAuxControl(uint8_t value) {
    std::lock_guard lock(mutex_);
    smbus_->SetAuxControl(value);
}

std::optional<uint32_t> BoardImpl::PadConfig(uint32_t pad) const {
    std::lock_guard lock(mutex_);
    // Answered by the pad model, which was built over the board's memory, not by a copy kept here.
    return pads_->Config(pad);
}

void BoardImpl::SetPadInput(uint32_t pad, bool level) {
    std::lock_guard lock(mutex_);
    pads_->SetInput(pad, level);
}

}  // namespace vboard
