// CMOS RAM.
#include "sim/vboard/cmos.h"

namespace vboard {

uint32_t Cmos::Read(uint16_t offset, uint32_t width) {
    if (offset == kCmosIndexOffset) {
        // The index register is write-only on the chipset; a read floats.
        return width == 1 ? 0xFF : 0xFFFFFFFF;
    }
    if (index_ == kCmosStatusD) {
        return kCmosRamValid;  // the battery is good
    }
    return bytes_[index_];
}

void Cmos::Write(uint16_t offset, uint32_t value, uint32_t /*width*/) {
    if (offset == kCmosIndexOffset) {
        index_ = uint8_t(value) & kCmosIndexMask;
        return;
    }
    writes_.emplace_back(index_, uint8_t(value));
    if (index_ == kCmosStatusD) {
        return;  // read-only: the RTC owns it
    }
    bytes_[index_] = uint8_t(value);
}

}  // namespace vboard
