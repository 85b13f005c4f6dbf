#include "tools/romflash/romflash_write_plan.h"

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

bool SameBlock(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, kBlockSize) == 0;
}

bool BlankBlock(const uint8_t* block) {
    return std::all_of(block, block + kBlockSize, [](uint8_t b) { return b == kErased; });
}

// Blocks the library writes when it writes [offset, offset+size) of `image` over `now` (a flash
// image, or nullptr for a range just erased): those that differ; and the range's last block,
// which it never skips, once it writes the range at all (`always`, or something differs).
uint32_t Writes(const uint8_t* now, ImageView image, uint32_t offset, uint32_t size,
                bool always = false) {
    uint32_t n = 0;
    bool lastDiffers = false;
    for (uint32_t at = offset; at < offset + size; at += kBlockSize) {
        const uint8_t* block = image.data() + at;
        const bool differs = now != nullptr ? !SameBlock(now + at, block) : !BlankBlock(block);
        n += differs;
        lastDiffers = differs;
    }
    return n + ((always || n > 0) && !lastDiffers ? 1 : 0);
}

uint32_t Writes(const uint8_t* now, ImageView image, const char* region) {
    const romflash::FlashRegion& r = Region(region);
    return Writes(now, image, r.offset, r.size);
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
        blocks +=
            1 + Writes(flash.data(), image, main.offset + kBlockSize, main.size - kBlockSize, true);
        pages += 1;
    }
    if (!partial) {
        for (const char* name : kVolumeRegions) {
            blocks += Writes(flash.data(), image, name);
        }
    }
    if (fvBackup) {
        blocks += Writes(flash.data(), image, "FV_BACKUP");
    } else {
        // The store is written after the merge, which keeps the flash's records.
        blocks +=
            Writes(flash.data(), image, romflash::kSicfStoreOffset, romflash::kSicfStoreSize, true);
    }
    if (!partial || clearNv) {
        for (const char* name : kVariableStores) {
            const romflash::FlashRegion& r = Region(name);
            if (partial) {
                blocks += Writes(flash.data(), image, name);
            } else if (std::memcmp(flash.data() + r.offset, image.data() + r.offset, r.size) != 0) {
                // Erased whole, then written anew over the blank store; a copy that already
                // holds the image's bytes is left alone.
                erases += r.size / kBlockSize;
                blocks += Writes(nullptr, image, r.offset, r.size);
            }
        }
    }
    return erases * kSectorEraseMicros + blocks * kBlockWriteMicros + pages * kPageProgramMicros;
}

}  // namespace romflash_tool
