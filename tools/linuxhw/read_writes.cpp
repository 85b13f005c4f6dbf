#include "tools/linuxhw/read_writes.h"

#include <algorithm>
#include <iterator>

namespace linuxhw {

namespace {

// Super I/O configuration space and the hardware monitor's banked registers.
constexpr uint16_t kSioIndex = 0x2E;
constexpr uint16_t kSioData = 0x2F;
constexpr uint8_t kSioDeviceSelect = 0x07;
constexpr uint16_t kHwmIndex = 0x295;
constexpr uint16_t kHwmData = 0x296;
constexpr uint8_t kHwmBankSelect = 0x4E;
constexpr uint8_t kHwmBankBits = 0x0F;

// SMBus host registers (offsets from its base) and the values of a byte-data read.
constexpr uint16_t kSmbusStatus = 0;
constexpr uint16_t kSmbusControl = 2;
constexpr uint16_t kSmbusCommand = 3;
constexpr uint16_t kSmbusAddress = 4;
constexpr uint16_t kSmbusAuxControl = 13;
constexpr uint16_t kSmbusSpan = 0x20;
constexpr uint8_t kSmbusReadBit = 0x01;
constexpr uint8_t kControlByteData = 0x08;
constexpr uint8_t kControlStart = 0x40;
constexpr uint8_t kAuxCrcEnable = 0x01;

// The overclocking mailbox MSR: run/busy in bit 63, the command in bits 32-39, its two
// parameters in bits 40-55, data in the low half. Only the get commands with no data pass.
constexpr uint32_t kOcMailbox = 0x150;
constexpr uint64_t kOcRunBusy = uint64_t(1) << 63;
constexpr unsigned kOcCommandShift = 32;
constexpr uint64_t kOcReserved = uint64_t(0x7F) << 56;
constexpr uint8_t kOcGetCommands[] = {0x01, 0x10, 0x14};  // capabilities, V/F item, FIVR setup

}  // namespace

const char* ReadWrites::CheckMsr(uint32_t index, uint64_t value) {
    if (index != kOcMailbox) {
        return "an MSR write";
    }
    const auto command = uint8_t(value >> kOcCommandShift);
    const bool get = std::find(std::begin(kOcGetCommands), std::end(kOcGetCommands), command) !=
                     std::end(kOcGetCommands);
    if ((value & kOcRunBusy) == 0 || (value & kOcReserved) != 0 || uint32_t(value) != 0 || !get) {
        return "an overclocking mailbox command that is not a get";
    }
    return nullptr;
}

void ReadWrites::SawRead(uint16_t port, uint8_t value) {
    if (port == kHwmData && hwmIndex_ == kHwmBankSelect) {
        bankRead_ = value;
    }
    if (smbusBase_ != 0 && port == smbusBase_ + kSmbusAuxControl) {
        auxRead_ = value;
    }
}

const char* ReadWrites::Check(uint16_t port, uint8_t value) {
    switch (port) {
        case kSioIndex:
            sioIndex_ = value;  // keys and register numbers select, they change nothing
            return nullptr;
        case kSioData:
            return sioIndex_ == kSioDeviceSelect
                       ? nullptr
                       : "a Super I/O register write, not a device select";
        case kHwmIndex:
            hwmIndex_ = value;
            if (value != kHwmBankSelect) {
                bankRead_ = -1;  // selecting 0x4E again between the read and the write keeps it
            }
            return nullptr;
        case kHwmData:
            if (hwmIndex_ != kHwmBankSelect) {
                return "a hardware-monitor register write, not a bank select";
            }
            if (bankRead_ < 0 || (value & ~kHwmBankBits) != (bankRead_ & ~kHwmBankBits)) {
                return "a bank select that changes bits other than the bank";
            }
            return nullptr;
        default:
            break;
    }
    if (smbusBase_ != 0 && port >= smbusBase_ && port < smbusBase_ + kSmbusSpan) {
        return CheckSmbus(uint16_t(port - smbusBase_), value);
    }
    return "not a write a read needs";
}

const char* ReadWrites::CheckSmbus(uint16_t offset, uint8_t value) {
    switch (offset) {
        case kSmbusStatus:
            return nullptr;  // write-1-to-clear status bits and the in-use flag
        case kSmbusCommand:
            return nullptr;
        case kSmbusAddress:
            smbusRead_ = (value & kSmbusReadBit) != 0;
            return smbusRead_ ? nullptr : "an SMBus write address";
        case kSmbusControl:
            if (value == kControlByteData) {
                return nullptr;
            }
            if (value == (kControlByteData | kControlStart)) {
                return smbusRead_ ? nullptr
                                  : "the start of an SMBus transaction that is not a read";
            }
            return "an SMBus protocol other than a byte-data read";
        case kSmbusAuxControl:
            if ((value & kAuxCrcEnable) == 0 && auxRead_ >= 0 &&
                (value | kAuxCrcEnable) == (auxRead_ | kAuxCrcEnable)) {
                return nullptr;  // the release clears bit 0 of what it read
            }
            return "an SMBus auxiliary control write other than the release";
        default:
            return "an SMBus data or other host register write";
    }
}

}  // namespace linuxhw
