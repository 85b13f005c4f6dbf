// PM1 event registers, byte lane by byte lane, so byte, word and dword accesses all behave
// as the chipset's do.
#include "sim/vboard/pm1_event_block.h"

namespace vboard {

// The shift picks the byte lane: offset 3 is bits 8-15 of enable_, as 8 * (3 - 2) = 8. The default
// case takes all remaining offsets for the release register, so the bus must route nothing but
// 0x30-0x33 there.
uint8_t Pm1EventBlock::ReadByte(uint16_t offset) const {
    switch (offset) {
        case kPm1StatusOffset:
        case kPm1StatusOffset + 1:
            return uint8_t(status_ >> (8 * (offset - kPm1StatusOffset)));
        case kPm1EnableOffset:
        case kPm1EnableOffset + 1:
            return uint8_t(enable_ >> (8 * (offset - kPm1EnableOffset)));
        default:
            return uint8_t(lockRelease_ >> (8 * (offset - kLockReleaseOffset)));
    }
}

void Pm1EventBlock::WriteByte(uint16_t offset, uint8_t value) {
    switch (offset) {
        case kPm1StatusOffset:
        case kPm1StatusOffset + 1: {
            // Writing 0x01 at offset 1 clears status bit 8, since 0x01 << 8 = 0x0100.
            const unsigned shift = 8 * (offset - kPm1StatusOffset);
            // Status bits clear where 1 is written; writing 0 leaves them.
            status_ = uint16_t(status_ & ~(uint16_t(value) << shift));
            // Counts the write itself, whether or not the bit was set before.
            if (offset == kPm1StatusOffset && (value & kPm1StsGblSts) != 0) {
                ++counters_.gblStsClears;
            }
            return;
        }
        case kPm1EnableOffset:
        case kPm1EnableOffset + 1: {
            const unsigned shift = 8 * (offset - kPm1EnableOffset);
            enable_ = uint16_t((enable_ & ~(0xFFu << shift)) | uint16_t(value) << shift);
            if (offset == kPm1EnableOffset && (value & kPm1EnGblEn) != 0) {
                ++counters_.gblEnWrites;
            }
            return;
        }
        default: {
            const unsigned shift = 8 * (offset - kLockReleaseOffset);
            uint8_t kept = value;
            if (offset == kLockReleaseOffset) {
                // The release bit is a strobe to the firmware: it acts on the write and reads 0.
                kept = uint8_t(value & ~kLockReleaseStrobe);
            }
            lockRelease_ = (lockRelease_ & ~(0xFFu << shift)) | uint32_t(kept) << shift;
            // Tests the written value, because the stored one has already lost the strobe. The
            // handler runs after the byte is stored.
            if (offset == kLockReleaseOffset && (value & kLockReleaseStrobe) != 0) {
                ++counters_.releaseSignals;
                if (onRelease_) {
                    onRelease_();
                }
            }
            return;
        }
    }
}

uint32_t Pm1EventBlock::Read(uint16_t offset, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        value |= uint32_t(ReadByte(uint16_t(offset + i))) << (8 * i);
    }
    return value;
}

// Goes from the low byte up, so in a dword write at 0x30 the release handler runs before the upper
// three bytes are stored.
void Pm1EventBlock::Write(uint16_t offset, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
        WriteByte(uint16_t(offset + i), uint8_t(value >> (8 * i)));
    }
}

}  // namespace vboard
