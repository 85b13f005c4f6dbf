// The two graphics ratio bytes that the firmware keeps at 0xFEDC5994 (the ratio last set,
// 0xFF for none) and 0xFEDC5998 (the firmware's default ratio, read-only).
#pragma once
#include <cstdint>

#include "sim/vboard/physical_memory.h"

namespace vboard {

constexpr uint64_t kIgdRatioPage = 0xFEDC5000;
constexpr uint64_t kIgdRatioAddress = 0xFEDC5994;
constexpr uint64_t kIgdDefaultRatioAddress = 0xFEDC5998;
constexpr uint8_t kIgdRatioNone = 0xFF;

struct IgdRatioBytes {
    uint8_t ratio = kIgdRatioNone;
    uint8_t defaultRatio = 22;
};

// Places the page; the default ratio byte ignores software writes.
void AddIgdRatioBytes(PhysicalMemory& memory, const IgdRatioBytes& bytes);
IgdRatioBytes ReadIgdRatioBytes(const PhysicalMemory& memory);

}  // namespace vboard
