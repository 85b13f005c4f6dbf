// SMBus host controller: byte-lane register access, the in-use semaphore and a transaction
// engine that completes on the board clock.
#include "sim/vboard/smbus_host.h"

namespace vboard {

SmbusHost::SmbusHost(const uint64_t& now, uint64_t transactionUs)
    : now_(now), transactionUs_(transactionUs) {}

void SmbusHost::HoldInUse(uint64_t holdUs) {
    Settle();
    status_ |= kSmbStsInUse;
    heldByOther_ = true;
    otherReleasesAtUs_ = now_ + holdUs;
}

SmbusHostState SmbusHost::State() {
    Settle();
    return {status_,    (status_ & kSmbStsInUse) != 0, heldByOther_, foreignReleases_, collisions_,
            auxControl_};
}

void SmbusHost::Settle() {
    if (running_ && now_ >= doneAtUs_) {
        Finish();
    }
    if (heldByOther_ && now_ >= otherReleasesAtUs_) {
        heldByOther_ = false;
        status_ &= uint8_t(~kSmbStsInUse);  // the other owner writes its flag back
    }
}

uint32_t SmbusHost::Read(uint16_t offset, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        value |= uint32_t(ReadByte(uint16_t(offset + i))) << (8 * i);
    }
    return value;
}

void SmbusHost::Write(uint16_t offset, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
        WriteByte(uint16_t(offset + i), uint8_t(value >> (8 * i)));
    }
}

uint8_t SmbusHost::ReadByte(uint16_t offset) {
    Settle();
    switch (offset) {
        case kSmbHostStatus: {
            const uint8_t seen = status_;
            // The semaphore: a read that finds the flag clear returns it clear and sets it,
            // so exactly one reader obtains the controller.
            status_ |= kSmbStsInUse;
            return seen;
        }
        case kSmbHostControl:
            return uint8_t(control_ & ~kSmbCtlStart);
        case kSmbHostCommand:
            return command_;
        case kSmbTransmitAddress:
            return address_;
        case kSmbHostData0:
            return data0_;
        case kSmbHostData1:
            return data1_;
        case kSmbAuxStatus:
            return auxStatus_;
        case kSmbAuxControl:
            return auxControl_;
        case kSmbPinControl:
            return kSmbPinControlIdle;
        default:
            return 0;  // block buffer, PEC and the target-mode registers: not modelled
    }
}

void SmbusHost::WriteByte(uint16_t offset, uint8_t value) {
    Settle();
    switch (offset) {
        case kSmbHostStatus:
            status_ &= uint8_t(~(value & kSmbStsWriteOneToClear));
            if ((value & kSmbStsInUse) != 0) {
                if (heldByOther_) {
                    // Real hardware lets anyone clear it, which breaks the other owner.
                    ++foreignReleases_;
                    heldByOther_ = false;
                }
                status_ &= uint8_t(~kSmbStsInUse);
            }
            return;
        case kSmbHostControl:
            if ((value & kSmbCtlKill) != 0 && running_) {
                running_ = false;
                status_ = uint8_t((status_ & ~kSmbStsHostBusy) | kSmbStsFailed);
            }
            control_ = uint8_t(value & ~kSmbCtlStart);
            if ((value & kSmbCtlStart) != 0) {
                Start(value);
            }
            return;
        // The set-up registers ignore writes while a transaction runs.
        case kSmbHostCommand:
            if (!running_)
                command_ = value;
            return;
        case kSmbTransmitAddress:
            if (!running_)
                address_ = value;
            return;
        case kSmbHostData0:
            if (!running_)
                data0_ = value;
            return;
        case kSmbHostData1:
            if (!running_)
                data1_ = value;
            return;
        case kSmbAuxStatus:
            auxStatus_ &= uint8_t(~value);  // write-1-to-clear
            return;
        case kSmbAuxControl:
            auxControl_ = value & kSmbAuxControlMask;
            return;
        default:
            return;
    }
}

void SmbusHost::StartForOther(uint8_t device, uint8_t reg) {
    Settle();
    if (running_) {
        return;
    }
    address_ = uint8_t(device << 1 | kSmbAddressRead);
    command_ = reg;
    control_ = uint8_t(kSmbProtocolByteData << kSmbCtlProtocolShift);
    Start(control_);
}

void SmbusHost::Start(uint8_t control) {
    if (running_ || (control & kSmbCtlKill) != 0) {
        return;  // a start while busy, or together with kill, does nothing
    }
    const bool read = (address_ & kSmbAddressRead) != 0;
    const uint8_t protocol = (control >> kSmbCtlProtocolShift) & kSmbCtlProtocolMask;
    log_.push_back(SmbusTransaction{uint8_t(address_ >> 1), read, protocol, command_,
                                    uint16_t(read ? 0 : data0_ | data1_ << 8), false, heldByOther_,
                                    now_});
    if (onStart_) {
        onStart_(uint8_t(address_ >> 1), command_);
    }
    if (heldByOther_) {
        // Two masters drive the bus at once: the other owner's transfer is broken as well.
        ++collisions_;
    }
    pecAppend_ = (auxControl_ & kSmbAuxPecAppend) != 0;
    running_ = true;
    doneAtUs_ = now_ + transactionUs_;
    status_ |= kSmbStsHostBusy;
}

void SmbusHost::Finish() {
    running_ = false;
    status_ &= uint8_t(~kSmbStsHostBusy);
    SmbusTransaction& t = log_.back();
    auto it = devices_.find(t.address);
    SmbusDevice* device = it != devices_.end() && it->second->Present() ? it->second : nullptr;
    if (t.inUseByOther) {
        // Lost arbitration against the other owner: nothing reaches the device.
        t.acknowledged = false;
        status_ |= kSmbStsBusError;
        return;
    }
    if (pecAppend_) {
        // The devices here do no packet error checking: they refuse the extra byte and the
        // transfer with it, and keep their registers.
        device = nullptr;
    }
    bool ack = false;
    switch (t.protocol) {
        case kSmbProtocolQuick:
            ack = device != nullptr;
            break;
        case kSmbProtocolByteData:
            if (device != nullptr) {
                ack = t.read ? device->ReadRegister(t.command, data0_)
                             : device->WriteRegister(t.command, data0_);
                if (t.read && ack) {
                    t.data = data0_;
                }
            }
            break;
        case kSmbProtocolWordData:
            if (device != nullptr) {
                ack = t.read ? device->ReadRegister(t.command, data0_) &&
                                   device->ReadRegister(uint8_t(t.command + 1), data1_)
                             : device->WriteRegister(t.command, data0_) &&
                                   device->WriteRegister(uint8_t(t.command + 1), data1_);
                if (t.read && ack) {
                    t.data = uint16_t(data0_ | data1_ << 8);
                }
            }
            break;
        default:
            // Byte, process-call and block protocols are not modelled: the transaction fails
            // loudly instead of pretending to run.
            status_ |= kSmbStsFailed;
            return;
    }
    t.acknowledged = ack;
    // A NACK of the address or of a byte ends the transaction with a device error.
    status_ |= ack ? kSmbStsInterrupt : kSmbStsDeviceError;
}

}  // namespace vboard
