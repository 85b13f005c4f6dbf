// One transaction: take the in-use flag, clear status, program command and address (and data),
// start, poll for completion, read the data, clear status again and give the flag back.
//
// The flag is taken by reading the status register: a read that finds it clear sets it for the
// reader. Only a transaction that took it may clear status and release it; releasing a flag that
// another owner holds would break that owner's transfer.
//
// Other monitoring programs drive the controller too and coordinate through the SMBus mutex; the
// whole transaction, the in-use flag included, runs under it.
#include "platform/smbus.h"

#include <atomic>

#include "platform/delay.h"
#include "platform/port_share.h"
#include "platform/primitives.h"
#include "platform/smbus_host_regs.h"
#include "platform/tick_time.h"

namespace {

std::atomic<uint16_t> g_smbusBase{0};

uint16_t SmbusBase() {
    uint16_t base = g_smbusBase.load(std::memory_order_relaxed);
    if (base == 0) {
        base = FindSmbusBase();  // 0 again: the next call searches again
        g_smbusBase.store(base, std::memory_order_relaxed);
    }
    return base;
}

// Holds the controller's in-use flag for a scope when it could be taken within the wait.
class SmbusInUseGuard {
public:
    explicit SmbusInUseGuard(uint16_t base) : base_(base) {
        const uint32_t start = GetTickCount();
        uint8_t status = ReadPortByte(base_ + smbus::kStatus);
        while ((status & smbus::kStatusInUse) != 0 && TicksSince(start) <= smbus::kInUseWaitMs) {
            DelayMs(1);
            status = ReadPortByte(base_ + smbus::kStatus);
        }
        acquired_ = (status & smbus::kStatusInUse) == 0;
    }
    ~SmbusInUseGuard() {
        if (!acquired_) {
            return;
        }
        const uint8_t aux = ReadPortByte(base_ + smbus::kAuxControl);
        WritePortByte(base_ + smbus::kAuxControl, aux & ~smbus::kAuxControlBit0);
        WritePortByte(base_ + smbus::kStatus, smbus::kStatusRelease);
    }
    SmbusInUseGuard(const SmbusInUseGuard&) = delete;
    SmbusInUseGuard& operator=(const SmbusInUseGuard&) = delete;
    bool acquired() const { return acquired_; }

private:
    uint16_t base_;
    bool acquired_ = false;
};

uint32_t Transaction(uint8_t address, uint8_t command, bool read, uint8_t* data) {
    const uint16_t base = SmbusBase();
    if (base == 0) {
        return SMBUS_ERROR;  // ports 0-13 are not the controller
    }
    const uint8_t address8 =
        uint8_t((address & smbus::kAddress7Mask) << 1 | (read ? smbus::kAddressRead : 0));
    const PortShareGuard share(SharedPorts::Smbus);
    SmbusInUseGuard inUse(base);
    if (!inUse.acquired()) {
        return SMBUS_ERROR;
    }
    ReadPortByte(base + smbus::kStatus);
    WritePortByte(base + smbus::kStatus, smbus::kStatusClearAll);
    WritePortByte(base + smbus::kCommand, command);
    WritePortByte(base + smbus::kAddress, address8);
    if (!read) {
        WritePortByte(base + smbus::kData0, *data);
    }
    WritePortByte(base + smbus::kControl, smbus::kProtocolByteData);
    WritePortByte(base + smbus::kControl, smbus::kProtocolByteData | smbus::kControlStart);

    uint8_t status = 0;
    for (uint32_t round = 0; round < smbus::kCompletionPolls; ++round) {
        ReadPortByte(smbus::kDelayPort);
        status = ReadPortByte(base + smbus::kStatus);
        if ((status & smbus::kStatusCompletion) != 0) {
            break;
        }
    }
    const uint32_t result =
        (status & smbus::kStatusDone) != 0 && (status & smbus::kStatusErrors) == 0 ? 0
                                                                                   : SMBUS_ERROR;
    if (read && result == 0) {
        *data = ReadPortByte(base + smbus::kData0);
    }
    for (uint32_t poll = 0; poll < smbus::kFinishPolls; ++poll) {
        if ((ReadPortByte(base + smbus::kStatus) & smbus::kStatusFinish) != 0) {
            break;
        }
    }
    WritePortByte(base + smbus::kStatus, smbus::kStatusClearAll);
    return result;
}

}  // namespace

uint16_t FindSmbusBase() {
    uintptr_t handle = 0;
    auto* window = static_cast<const volatile uint8_t*>(
        MapPhysical(smbus::kBus0ConfigWindow, smbus::kBus0ConfigLength, &handle));
    if (window == nullptr) {
        return 0;
    }
    const uint16_t bar =
        *reinterpret_cast<const volatile uint16_t*>(window + smbus::kBaseRegisterOffset);
    UnmapPhysical(handle, const_cast<uint8_t*>(window));
    return bar & smbus::kBaseMask;
}

uint8_t SmbusReadByte(uint8_t address, uint8_t command) {
    uint8_t data = 0;
    if (Transaction(address, command, true, &data) != 0) {
        return 0;
    }
    return data;
}

bool SmbusTryReadByte(uint8_t address, uint8_t command, uint8_t* value) {
    uint8_t data = 0;
    if (Transaction(address, command, true, &data) != 0) {
        return false;
    }
    *value = data;
    return true;
}

uint32_t SmbusWriteByte(uint8_t address, uint8_t command, uint8_t value) {
    return Transaction(address, command, false, &value);
}
