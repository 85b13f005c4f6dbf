// PCI configuration space behind the memory-mapped window at 0xC0000000: one 4 KiB device
// region per present function; an absent function has no region and reads all ones.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "sim/vboard/physical_memory.h"

namespace vboard {

constexpr uint64_t kPciWindowBase = 0xC0000000;
constexpr uint32_t kPciFunctionSpace = 0x1000;
constexpr uint32_t kPciBusShift = 20;
constexpr uint32_t kPciDeviceShift = 15;
constexpr uint32_t kPciFunctionShift = 12;

// Standard header registers.
constexpr uint16_t kPciVendorDeviceId = 0x00;
constexpr uint16_t kPciRevisionClass = 0x08;

struct PciFunction {
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
    auto operator<=>(const PciFunction&) const = default;
};

constexpr uint64_t PciConfigAddress(PciFunction f, uint16_t reg = 0) {
    return kPciWindowBase | uint64_t(f.bus) << kPciBusShift |
           uint64_t(f.device) << kPciDeviceShift | uint64_t(f.function) << kPciFunctionShift | reg;
}

// "B:D.F" with decimal numbers; throws std::invalid_argument.
PciFunction ParsePciFunction(const std::string& text);
std::string FormatPciFunction(PciFunction f);

// Places a function's configuration space (registers by dword-aligned offset) on the bus.
Region& AddPciFunction(PhysicalMemory& memory, PciFunction f,
                       const std::map<uint16_t, uint32_t>& registers);

}  // namespace vboard
