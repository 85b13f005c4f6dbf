// Graphics ratio bytes: one device page, the default byte protected against software writes.
#include "sim/vboard/igd_ratio_bytes.h"

namespace vboard {

namespace {
constexpr uint64_t kPageSize = 0x1000;
}  // namespace

void AddIgdRatioBytes(PhysicalMemory& memory, const IgdRatioBytes& bytes) {
    Region& page = memory.Add(kIgdRatioPage, kPageSize, RegionKind::Device, "graphics ratio bytes");
    page.Data()[kIgdRatioAddress - kIgdRatioPage] = bytes.ratio;
    page.Data()[kIgdDefaultRatioAddress - kIgdRatioPage] = bytes.defaultRatio;
    page.ProtectReadOnly(uint32_t(kIgdDefaultRatioAddress - kIgdRatioPage), 1);
}

IgdRatioBytes ReadIgdRatioBytes(const PhysicalMemory& memory) {
    IgdRatioBytes bytes;
    memory.Read(kIgdRatioAddress, &bytes.ratio, 1);
    memory.Read(kIgdDefaultRatioAddress, &bytes.defaultRatio, 1);
    return bytes;
}

}  // namespace vboard
