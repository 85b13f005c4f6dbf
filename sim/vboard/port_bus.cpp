// Port decoding. An access that no single device decodes whole is split into byte accesses,
// and a byte that nobody decodes reads 0xFF, as the floating bus of a real board does.
#include "sim/vboard/port_bus.h"

#include <stdexcept>

namespace vboard {

namespace {
constexpr uint32_t kFloatingByte = 0xFF;
}

// Tests each port before storing anything, so a refused attach leaves the map as it was. The
// 32-bit end lets a range reach port 0xFFFF without wrapping to 0.
void PortBus::Attach(uint16_t first, uint16_t count, PortDevice& device, uint16_t deviceBase) {
    const uint32_t end = uint32_t(first) + count;
    for (uint32_t port = first; port < end; ++port) {
        if (Decode(uint16_t(port), 1) != nullptr) {
            throw std::invalid_argument("port range already decoded by another device");
        }
    }
    attachments_[first] = Attachment{end, &device, deviceBase};
}

// Matches only when the whole access fits: in a range ending at 0x1804, four bytes at 0x1800 fit,
// while two at 0x1803 would end at 0x1805 and give null.
const PortBus::Attachment* PortBus::Decode(uint16_t port, uint32_t width) const {
    auto it = attachments_.upper_bound(port);
    if (it == attachments_.begin()) {
        return nullptr;
    }
    --it;
    return uint32_t(port) + width <= it->second.end ? &it->second : nullptr;
}

uint32_t PortBus::Read(uint16_t port, uint32_t width) {
    if (const Attachment* a = Decode(port, width)) {
        return a->device->Read(uint16_t(port - a->deviceBase), width);
    }
    // Lanes are joined little-endian: a word on a range's last port, with nothing behind it, has
    // the device's byte low and 0xFF high.
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint16_t at = uint16_t(port + i);
        const Attachment* a = Decode(at, 1);
        const uint32_t byte =
            a != nullptr ? a->device->Read(uint16_t(at - a->deviceBase), 1) & 0xFF : kFloatingByte;
        value |= byte << (8 * i);
    }
    return value;
}

void PortBus::Write(uint16_t port, uint32_t value, uint32_t width) {
    if (const Attachment* a = Decode(port, width)) {
        a->device->Write(uint16_t(port - a->deviceBase), value, width);
        return;
    }
    // Each decoded lane arrives as its own one-byte write; lanes nobody decodes are dropped.
    for (uint32_t i = 0; i < width; ++i) {
        const uint16_t at = uint16_t(port + i);
        if (const Attachment* a = Decode(at, 1)) {
            a->device->Write(uint16_t(at - a->deviceBase), (value >> (8 * i)) & 0xFF, 1);
        }
    }
}

bool PortBus::RaisesSmi(uint16_t port) const {
    const Attachment* a = Decode(port, 1);
    return a != nullptr && a->device->RaisesSmi(uint16_t(port - a->deviceBase));
}

}  // namespace vboard
