// PCI functions as device regions of the configuration window.
#include "sim/vboard/pci_config.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vboard {

PciFunction ParsePciFunction(const std::string& text) {
    unsigned bus = 0, device = 0, function = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u:%u.%u%c", &bus, &device, &function, &tail) != 3 ||
        bus > 255 || device > 31 || function > 7) {
        throw std::invalid_argument("PCI function \"" + text + "\" is not bus:device.function");
    }
    return PciFunction{uint8_t(bus), uint8_t(device), uint8_t(function)};
}

std::string FormatPciFunction(PciFunction f) {
    return std::to_string(f.bus) + ":" + std::to_string(f.device) + "." +
           std::to_string(f.function);
}

Region& AddPciFunction(PhysicalMemory& memory, PciFunction f,
                       const std::map<uint16_t, uint32_t>& registers) {
    Region& region = memory.Add(PciConfigAddress(f), kPciFunctionSpace, RegionKind::Device,
                                "pci " + FormatPciFunction(f));
    for (const auto& [offset, value] : registers) {
        if (offset % 4 != 0 || offset >= kPciFunctionSpace) {
            throw std::invalid_argument("PCI register offset must be dword-aligned below 0x1000");
        }
        std::memcpy(region.Data() + offset, &value, 4);
    }
    // Vendor/device id and revision/class code are hard-wired in the device. A store through
    // the mapping lands in host memory, so the bytes are restored when the mapping goes; the
    // store itself still shows in the log as the write the product made.
    region.ProtectReadOnly(kPciVendorDeviceId, 4);
    region.ProtectReadOnly(kPciRevisionClass, 4);
    return region;
}

}  // namespace vboard
