// The chipset's SMBus host controller (PCI 0:31.4): its I/O register block, the in-use
// semaphore, write-1-to-clear status, and the engine that runs one transaction on the bus.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/vboard/board.h"
#include "sim/vboard/port_bus.h"

namespace vboard {

// PCI configuration of 0:31.4.
constexpr uint16_t kSmbusPciBase = 0x20;  // I/O base, bit 0 = I/O space indicator
constexpr uint16_t kSmbusPciBaseMask = 0xFFE0;

// I/O registers, offsets from the base.
constexpr uint16_t kSmbusIoSize = 0x20;
constexpr uint16_t kSmbHostStatus = 0x00;
constexpr uint16_t kSmbHostControl = 0x02;
constexpr uint16_t kSmbHostCommand = 0x03;
constexpr uint16_t kSmbTransmitAddress = 0x04;
constexpr uint16_t kSmbHostData0 = 0x05;
constexpr uint16_t kSmbHostData1 = 0x06;
constexpr uint16_t kSmbAuxStatus = 0x0C;
constexpr uint16_t kSmbAuxControl = 0x0D;
constexpr uint16_t kSmbPinControl = 0x0F;

// Host status bits.
constexpr uint8_t kSmbStsHostBusy = 1u << 0;  // read-only
constexpr uint8_t kSmbStsInterrupt = 1u << 1;
constexpr uint8_t kSmbStsDeviceError = 1u << 2;
constexpr uint8_t kSmbStsBusError = 1u << 3;
constexpr uint8_t kSmbStsFailed = 1u << 4;
constexpr uint8_t kSmbStsAlert = 1u << 5;
constexpr uint8_t kSmbStsInUse = 1u << 6;  // semaphore: set by a read that finds it clear
constexpr uint8_t kSmbStsByteDone = 1u << 7;
constexpr uint8_t kSmbStsWriteOneToClear = kSmbStsInterrupt | kSmbStsDeviceError | kSmbStsBusError |
                                           kSmbStsFailed | kSmbStsAlert | kSmbStsByteDone;

// Host control bits.
constexpr uint8_t kSmbCtlKill = 1u << 1;
constexpr unsigned kSmbCtlProtocolShift = 2;
constexpr uint8_t kSmbCtlProtocolMask = 0x7;
constexpr uint8_t kSmbCtlStart = 1u << 6;  // write-only, reads 0

// Protocols (control bits 2-4).
constexpr uint8_t kSmbProtocolQuick = 0;
constexpr uint8_t kSmbProtocolByteData = 2;
constexpr uint8_t kSmbProtocolWordData = 3;

constexpr uint8_t kSmbAddressRead = 1u << 0;  // transmit address bit 0
constexpr uint8_t kSmbPinControlIdle = 0x07;
// Auxiliary control bits.
constexpr uint8_t kSmbAuxPecAppend = 1u << 0;    // append a packet error check byte
constexpr uint8_t kSmbAuxBlockBuffer = 1u << 1;  // 32-byte block buffer
constexpr uint8_t kSmbAuxControlMask =
    kSmbAuxPecAppend | kSmbAuxBlockBuffer;  // both lines high, clock released

// A device on the bus: answers byte reads and writes of its registers; false is a NACK.
class SmbusDevice {
public:
    virtual ~SmbusDevice() = default;
    virtual bool ReadRegister(uint8_t reg, uint8_t& value) = 0;
    virtual bool WriteRegister(uint8_t reg, uint8_t value) = 0;
    virtual bool Present() const = 0;
};

class SmbusHost : public PortDevice {
public:
    // now is the board clock; a transaction takes transactionUs of it.
    SmbusHost(const uint64_t& now, uint64_t transactionUs);
    void AttachDevice(uint8_t address, SmbusDevice& device) { devices_[address] = &device; }

    uint32_t Read(uint16_t offset, uint32_t width) override;
    void Write(uint16_t offset, uint32_t value, uint32_t width) override;

    const std::vector<SmbusTransaction>& Log() const { return log_; }
    SmbusHostState State();
    // Another owner takes the in-use flag now and gives it back after holdUs.
    void HoldInUse(uint64_t holdUs);
    // The program that holds the SMBus mutex starts a byte-data read of `reg` on `device`
    // (7-bit) when the controller is idle, as its own transfer does; nothing while busy.
    void StartForOther(uint8_t device, uint8_t reg);
    // What another owner left in the auxiliary control register.
    void SetAuxControl(uint8_t value) { auxControl_ = value & kSmbAuxControlMask; }
    // Called with (7-bit address, command) at each start from software.
    void OnStart(std::function<void(uint8_t, uint8_t)> listener) { onStart_ = std::move(listener); }

private:
    uint8_t ReadByte(uint16_t offset);
    void WriteByte(uint16_t offset, uint8_t value);
    void Settle();  // finishes a transaction whose time has come, ends another owner's hold
    void Start(uint8_t control);
    void Finish();

    const uint64_t& now_;
    uint64_t transactionUs_;
    std::map<uint8_t, SmbusDevice*> devices_;
    uint8_t status_ = 0;
    uint8_t control_ = 0;
    uint8_t command_ = 0;
    uint8_t address_ = 0;
    uint8_t data0_ = 0;
    uint8_t data1_ = 0;
    uint8_t auxStatus_ = 0;
    uint8_t auxControl_ = 0;
    bool running_ = false;
    uint64_t doneAtUs_ = 0;
    bool heldByOther_ = false;
    uint64_t otherReleasesAtUs_ = 0;
    uint32_t foreignReleases_ = 0;
    uint32_t collisions_ = 0;
    bool pecAppend_ = false;  // the running transfer appends a packet error check byte
    std::vector<SmbusTransaction> log_;
    std::function<void(uint8_t, uint8_t)> onStart_;
};

}  // namespace vboard
