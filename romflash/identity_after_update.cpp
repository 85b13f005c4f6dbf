// What the flash will hold once this update is through, seen as one 16 MB image: each region
// the update's flags write comes from the capsule's image, every other region from the flash.
// The identity lookup and checks that the library applies to the running flash run over it,
// so no update leaves a board whose next update the library would refuse.
#include <cstring>

#include "romflash/internal.h"
#include "romflash/romflash.h"
#include "romflash/update_result.h"

namespace romflash {

namespace {

class AfterUpdateView {
public:
    explicit AfterUpdateView(const uint8_t* image) {
        for (size_t i = 0; i < kFlashRegionCount; ++i) {
            base_[i] = region_written(kFlashLayout[i].name, update_flags) ? image : flash_window();
        }
    }

    // Copies bytes [offset, offset + n) of the composed image, across region borders.
    void read(uint32_t offset, uint8_t* out, uint32_t n) const {
        while (n > 0) {
            const size_t r = region_at(offset);
            uint32_t end = kFlashLayout[r].offset + kFlashLayout[r].size;
            const uint8_t* source = base_[r];
            if (offset >= end) {
                // Bytes no region holds are never written: they stay as the flash has them.
                end = r + 1 < kFlashRegionCount ? kFlashLayout[r + 1].offset : kFlashSize;
                source = flash_window();
            }
            const uint32_t take = end - offset < n ? end - offset : n;
            std::memcpy(out, source + offset, take);
            out += take;
            offset += take;
            n -= take;
        }
    }

    bool equals(uint32_t offset, const uint8_t* bytes, uint32_t n) const {
        const size_t r = region_at(offset);
        if (offset >= kFlashLayout[r].offset &&
            offset + n <= kFlashLayout[r].offset + kFlashLayout[r].size) {
            return std::memcmp(base_[r] + offset, bytes, n) == 0;
        }
        uint8_t copy[16];
        read(offset, copy, n);
        return std::memcmp(copy, bytes, n) == 0;
    }

private:
    static size_t region_at(uint32_t offset) {
        size_t r = kFlashRegionCount - 1;
        while (r > 0 && kFlashLayout[r].offset > offset) {
            --r;
        }
        return r;
    }

    const uint8_t* base_[kFlashRegionCount];
};
static_assert(kFlashLayout[0].offset == 0, "the regions cover the flash from its start");

// The lookup of find_bios_id_block over the composed image: the highest 8-byte-aligned locator
// above offset 0, then the first marker from there that leaves room for the whole block.
int64_t find_block(const AfterUpdateView& view) {
    int64_t n = int64_t(kFlashSize & ~7u) - int64_t(sizeof kIdLocatorGuid);
    for (; n > 0; n -= 8) {
        if (view.equals(uint32_t(n), kIdLocatorGuid, sizeof kIdLocatorGuid)) {
            break;
        }
    }
    if (n <= 0) {
        return -1;
    }
    for (int64_t at = n; at < int64_t(kFlashSize) - int64_t(kIdBlockMarkerLength); ++at) {
        if (view.equals(uint32_t(at), reinterpret_cast<const uint8_t*>(kIdBlockMarker),
                        kIdBlockMarkerLength)) {
            return uint64_t(at) + kIdBlockSize <= kFlashSize ? at : -1;
        }
    }
    return -1;
}

}  // namespace

uint32_t check_identity_after_update(const uint8_t* image) {
    const AfterUpdateView view(image);
    const int64_t at = find_block(view);
    if (at < 0) {
        return FWXP_ERR_NO_ID_BLOCK;
    }
    uint8_t block[kIdBlockSize];
    view.read(uint32_t(at), block, kIdBlockSize);
    return check_identity(block);
}

}  // namespace romflash
