// The I/O port space: devices attach to port ranges; ports that no device decodes float.
#pragma once
#include <cstdint>
#include <map>

namespace vboard {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    // offset is the port minus the device's base; width is 1, 2 or 4 and stays inside one
    // attached range.
    virtual uint32_t Read(uint16_t offset, uint32_t width) = 0;
    virtual void Write(uint16_t offset, uint32_t value, uint32_t width) = 0;
    // A write to this port raises a software SMI (logged as such, not as a port write).
    virtual bool RaisesSmi(uint16_t /*offset*/) const { return false; }
};

class PortBus {
public:
    // Ports first .. first+count-1 go to device, which sees them as offsets from deviceBase.
    void Attach(uint16_t first, uint16_t count, PortDevice& device, uint16_t deviceBase);
    uint32_t Read(uint16_t port, uint32_t width);
    void Write(uint16_t port, uint32_t value, uint32_t width);
    bool RaisesSmi(uint16_t port) const;

private:
    struct Attachment {
        uint32_t end;  // one past the last port
        PortDevice* device;
        uint16_t deviceBase;
    };
    const Attachment* Decode(uint16_t port, uint32_t width) const;
    std::map<uint16_t, Attachment> attachments_;  // by first port
};

}  // namespace vboard
