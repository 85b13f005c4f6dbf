#include "tools/romflash_write_plan.h"

#include <algorithm>
#include <cstring>

#include "romflash/layout.h"
#include "romflash/romflash.h"

namespace romflash_tool {

namespace {

constexpr uint32_t kBlockSize = romflash::kBlockSize;
constexpr uint32_t kPagesPerBlock = kBlockSize / 256;
constexpr double kBlockWriteMicros = kSectorEraseMicros + kPagesPerBlock * kPageProgramMicros;
constexpr uint8_t kErased = 0xFF;

// Regions a full update writes block by block, besides the main volume and the stores.
constexpr const char* kVolumeRegions[] = {
    "FV_BB",   "FV_FSP_S",     "FV_FSP_M", "FV_FSP_T", "FV_BB_AFTER_MEMORY_WRAPPER",
    "FV_DATA", "FV_US_MR_ROM", "FV_MAIN"};
constexpr const char* kVariableStores[] = {"NVRAM_BACKUP", "NVRAM"};

const romflash::FlashRegion& Region(const char* name) {
    return *std::find_if(
        std::begin(romflash::kFlashLayout), std::end(romflash::kFlashLayout),
        [&](const romflash::FlashRegion& r) { return std::strcmp(r.name, name) == 0; });
}

uint32_t DifferingIn(ImageView flash, ImageView image, uint32_t offset, uint32_t size) {
    uint32_t n = 0;
    for (uint32_t at = offset; at < offset + size; at += kBlockSize) {
        n += std::memcmp(flash.data() + at, image.data() + at, kBlockSize) != 0;
    }
    return n;
}

uint32_t DifferingIn(ImageView flash, ImageView image, const char* region) {
    const romflash::FlashRegion& r = Region(region);
    return DifferingIn(flash, image, r.offset, r.size);
}

uint32_t NotBlankIn(ImageView image, const romflash::FlashRegion& r) {
    uint32_t n = 0;
    for (uint32_t at = r.offset; at < r.offset + r.size; at += kBlockSize) {
        const uint8_t* block = image.data() + at;
        n += std::any_of(block, block + kBlockSize, [](uint8_t b) { return b != kErased; });
    }
    return n;
}

}  // namespace

double ExpectedWriteMicros(ImageView flash, ImageView image, uint32_t flags) {
    if (flash.size() < romflash::kFlashSize || image.size() < romflash::kFlashSize) {
        return 0;
    }
    const bool partial = (flags & FWXP_FLAG_PARTIAL) != 0;
    const bool clearNv = (flags & FWXP_FLAG_CLEAR_NV) != 0;
    const bool noBsa = (flags & FWXP_FLAG_NO_BSA) != 0;
    const bool fvBackup = (flags & FWXP_FLAG_FV_BACKUP) != 0;
    double erases = 0;
    double blocks = 0;  // erased and programmed whole
    double pages = 0;
    if (!partial || noBsa) {
        // The volume signature is blanked while the volume is written, so its first block always
        // differs; the signature is programmed last, without an erase.
        const romflash::FlashRegion& main = Region("FV_US_MAIN");
        blocks += 1 + DifferingIn(flash, image, main.offset + kBlockSize, main.size - kBlockSize);
        pages += 1;
    }
    if (!partial) {
        for (const char* name : kVolumeRegions) {
            blocks += DifferingIn(flash, image, name);
        }
    }
    if (fvBackup) {
        blocks += DifferingIn(flash, image, "FV_BACKUP");
    } else {
        // The merge moves the firmware's own record behind the board's: the store is rewritten.
        blocks += romflash::kSicfStoreSize / kBlockSize;
    }
    if (!partial || clearNv) {
        for (const char* name : kVariableStores) {
            const romflash::FlashRegion& r = Region(name);
            if (partial) {
                blocks += DifferingIn(flash, image, name);
            } else {
                // Erased whole, then every block that is not blank is written anew.
                erases += r.size / kBlockSize;
                blocks += NotBlankIn(image, r);
            }
        }
    }
    return erases * kSectorEraseMicros + blocks * kBlockWriteMicros + pages * kPageProgramMicros;
}

}  // namespace romflash_tool
