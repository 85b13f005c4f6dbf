// Side door of the CPU tuning devices: the overclocking mailbox, the SMBus host and its
// devices, and the chipset pads.
#include "sim/vboard/board_impl.h"

namespace vboard {

// Placeholders until the device models land; they answer "nothing there".
std::optional<OcDomain> BoardImpl::OcMailboxDomain(uint8_t) const {
    return std::nullopt;
}
void BoardImpl::SetOcMailboxDomain(uint8_t, const OcDomain&) {}
uint32_t BoardImpl::OcMailboxFivr() const {
    return 0;
}
uint32_t BoardImpl::OcMailboxAvxOffset() const {
    return 0;
}
std::vector<OcMailboxCommand> BoardImpl::OcMailboxLog() const {
    return {};
}
void BoardImpl::SetOcMailboxBusy(uint64_t) {}
void BoardImpl::FailOcMailboxCommand(uint8_t, uint8_t) {}
void BoardImpl::SetOcMailboxUnstable(bool) {}
std::optional<uint8_t> BoardImpl::SmbusRegister(uint8_t, uint8_t) const {
    return std::nullopt;
}
void BoardImpl::SetSmbusRegister(uint8_t, uint8_t, uint8_t) {}
void BoardImpl::SetSmbusDevicePresent(uint8_t, bool) {}
std::vector<SmbusTransaction> BoardImpl::SmbusLog() const {
    return {};
}
SmbusHostState BoardImpl::SmbusHost() const {
    return {};
}
void BoardImpl::HoldSmbusInUse(uint64_t) {}
std::optional<uint32_t> BoardImpl::PadConfig(uint32_t) const {
    return std::nullopt;
}
void BoardImpl::SetPadInput(uint32_t, bool) {}

}  // namespace vboard
