// The write phase: regions in their fixed order, the board data an update keeps (the BSA_
// block and the SICF records), the volume signature written last, and the CMOS and POST marks.
#include <cstdio>
#include <cstring>

#include "platform/kvio.h"
#include "platform/primitives.h"
#include "romflash/internal.h"
#include "romflash/romflash.h"
#include "romflash/update_result.h"

namespace romflash {

namespace {

// POST codes of the write phase, in the order they appear.
constexpr uint8_t kPostPhaseBegin = 0xF0;
constexpr uint8_t kPostUsMain = 0xFE;
constexpr uint8_t kPostBootBlock = 0xF1;
constexpr uint8_t kPostFsp = 0xF2;
constexpr uint8_t kPostAfterMemory = 0xF3;
constexpr uint8_t kPostData = 0xF4;
constexpr uint8_t kPostMrRom = 0xF5;
constexpr uint8_t kPostMain = 0xF8;
constexpr uint8_t kPostSicf = 0xE1;
constexpr uint8_t kPostBackup = 0xE2;
constexpr uint8_t kPostNvramBackup = 0xFA;
constexpr uint8_t kPostNvram = 0xFB;
constexpr uint8_t kPostSignature = 0xFC;
constexpr uint8_t kPostPhaseEnd = 0xFF;

constexpr uint32_t kFtmAttributes = 7;
constexpr uint16_t kFtmActiveFlagName[] = {'F', 'T', 'M', 'A', 'c', 't', 'i',
                                           'v', 'e', 'F', 'l', 'a', 'g', 0};
// {4034591C-48EA-4CDC-864F-E7CB61CFD0F2}
constexpr Guid kFtmActiveFlagGuid = {
    0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};

uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The board's BSA_ block must find a block of its length in the image: otherwise the update
// would replace the board's data with the capsule's. A flash without a valid block has nothing
// to keep.
uint32_t check_bsa_block(const uint8_t* image) {
    const FlashRegion* region = find_region("FV_US_MAIN");
    const uint8_t* flash = flash_window() + region->offset;
    const int64_t from = find_bsa_block(flash, region->size);
    if (from < 0) {
        return FWXP_OK;
    }
    const uint32_t kept = read32(flash + from + sizeof kBsaMarker);
    const uint8_t* mine = image + region->offset;
    const int64_t to = find_bsa_block(mine, region->size);
    char text[FWXP_MESSAGE_SIZE];
    if (to < 0) {
        std::snprintf(text, sizeof text,
                      "BSA_ block not kept: the flash's has %u bytes, the capsule has none that "
                      "fits FV_US_MAIN. ",
                      unsigned(kept));
    } else {
        const uint32_t length = read32(mine + to + sizeof kBsaMarker);
        if (length == kept) {
            return FWXP_OK;
        }
        std::snprintf(text, sizeof text,
                      "BSA_ block not kept: the flash's has %u bytes, the capsule's %u. ",
                      unsigned(kept), unsigned(length));
    }
    set_message(text);
    return FWXP_ERR_BSA_NOT_KEPT;
}

void preserve_bsa_block(uint8_t* image) {
    const FlashRegion* region = find_region("FV_US_MAIN");
    keep_bsa_data(flash_window() + region->offset, image + region->offset, region->size);
}

enum class SicfMerge { kNoRecord, kMerged, kNoWorkBuffer, kTooLarge };

SicfMerge merge_sicf_store(uint8_t* image) {
    uint8_t* store = image + kSicfStoreOffset;
    uint32_t sicf_offset = 0;
    uint32_t sicf_size = 0;
    if (!find_sicf_record(store, &sicf_offset, &sicf_size)) {
        return SicfMerge::kNoRecord;
    }
    uintptr_t allocation = 0;
    const uintptr_t physical = AllocatePhysMemory(kSicfStoreSize, &allocation);
    if (physical == 0) {
        return SicfMerge::kNoWorkBuffer;
    }
    uintptr_t handle = 0;
    auto* work = static_cast<uint8_t*>(MapPhysical(physical, kSicfStoreSize, &handle));
    if (work == nullptr) {
        FreePhysMemory(allocation);
        return SicfMerge::kNoWorkBuffer;
    }
    const bool fits =
        merge_sicf_records(flash_window() + kSicfStoreOffset, store, sicf_offset, sicf_size, work);
    if (fits) {
        std::memcpy(store, work, kSicfStoreSize);
    }
    UnmapPhysical(handle, work);
    FreePhysMemory(allocation);
    return fits ? SicfMerge::kMerged : SicfMerge::kTooLarge;
}

// A copy that already holds the image's bytes is neither erased nor written: the erase would
// only leave it blank while the same bytes are programmed back. write_region then counts its
// blocks as unchanged.
void rewrite_variable_store(const uint8_t* image, const char* name, bool erase_first) {
    const FlashRegion* region = find_region(name);
    if (erase_first &&
        std::memcmp(flash_window() + region->offset, image + region->offset, region->size) != 0) {
        erase_range(region->offset, region->size);
    }
    write_region(image, name);
}

// Sets FTMActiveFlag to 1. Returns false with the reason in `why` when the firmware did not
// store it.
bool set_ftm_active_flag(char* why, size_t size) {
    bool stored = false;
    if (!open_variable_service()) {
        std::snprintf(why, size, "the variable service cannot be opened");
    } else {
        const uint8_t one = 1;
        const uint64_t status = set_firmware_variable_smi(kFtmActiveFlagName, &kFtmActiveFlagGuid,
                                                          kFtmAttributes, 1, &one);
        stored = status == 0;
        if (status == kVariableNotHandled) {
            std::snprintf(why, size, "the variable service did not answer");
        } else if (!stored) {
            std::snprintf(why, size, "variable service status 0x%016llX",
                          static_cast<unsigned long long>(status));
        }
    }
    close_variable_service();
    return stored;
}

}  // namespace

uint32_t run_write_phase(uint8_t* image) {
    const bool partial = (update_flags & FWXP_FLAG_PARTIAL) != 0;
    const bool check = check_only();
    const bool clear_nv = (update_flags & FWXP_FLAG_CLEAR_NV) != 0;
    const bool no_bsa = (update_flags & FWXP_FLAG_NO_BSA) != 0;
    const bool fv_backup = (update_flags & FWXP_FLAG_FV_BACKUP) != 0;
    const FlashRegion* us_main = find_region("FV_US_MAIN");
    uint8_t* signature = image + us_main->offset + kVolumeSignatureOffset;
    reset_verify_failures();

    // What would lose the board's data stops the call before anything is written.
    if (!partial && !no_bsa) {
        const uint32_t bsa = check_bsa_block(image);
        if (bsa != FWXP_OK) {
            return bsa;
        }
    }
    const SicfMerge sicf = fv_backup ? SicfMerge::kNoRecord : merge_sicf_store(image);
    if (sicf == SicfMerge::kNoWorkBuffer || sicf == SicfMerge::kTooLarge) {
        set_message(sicf == SicfMerge::kNoWorkBuffer
                        ? "SICF store not merged: no work buffer. "
                        : "SICF store not merged: the records exceed 16 KB. ");
        return FWXP_ERR_SICF_NOT_MERGED;
    }

    set_message("Image outdated. ");
    write_post_code(kPostPhaseBegin);
    flash_begin();
    if (clear_nv) {
        clear_nv_request();
    }
    if (!no_bsa && !check) {
        preserve_bsa_block(image);
    }
    write_cmos(kCmosUpdateMark, kCmosUpdateInProgress);
    if (!partial || no_bsa) {
        write_post_code(kPostUsMain);
        if (!check) {
            std::memset(signature, 0xFF, sizeof kVolumeSignature);
        }
        write_region(image, "FV_US_MAIN");
        if (!check) {
            std::memcpy(signature, kVolumeSignature, sizeof kVolumeSignature);
        }
    }
    if (!partial) {
        struct Step {
            uint8_t post;
            const char* regions[3];
        };
        static constexpr Step kSteps[] = {
            {kPostBootBlock, {"FV_BB"}},
            {kPostFsp, {"FV_FSP_S", "FV_FSP_M", "FV_FSP_T"}},
            {kPostAfterMemory, {"FV_BB_AFTER_MEMORY_WRAPPER"}},
            {kPostData, {"FV_DATA"}},
            {kPostMrRom, {"FV_US_MR_ROM"}},
            {kPostMain, {"FV_MAIN"}},
        };
        for (const Step& step : kSteps) {
            write_post_code(step.post);
            for (const char* name : step.regions) {
                if (name != nullptr) {
                    write_region(image, name);
                }
            }
        }
    }
    if (sicf == SicfMerge::kMerged) {
        write_post_code(kPostSicf);
        protected_write = 1;
        write_blocks(kSicfStoreOffset, image + kSicfStoreOffset, kSicfStoreSize);
        protected_write = 0;
    }
    if (fv_backup) {
        write_post_code(kPostBackup);
        // FV_BACKUP whole holds the SICF store, which the firmware writes only with the
        // protect word.
        protected_write = 1;
        write_region(image, "FV_BACKUP");
        protected_write = 0;
    }
    if (!partial || clear_nv) {
        // A full update erases both variable stores and writes them anew; each copy is erased
        // and rewritten whole before the other is touched, so one of them is always valid.
        write_post_code(kPostNvramBackup);
        rewrite_variable_store(image, "NVRAM_BACKUP", !partial && !check);
        write_post_code(kPostNvram);
        rewrite_variable_store(image, "NVRAM", !partial && !check);
    }
    if (!check) {
        verify_skipped_headers();
    }
    if (!partial || no_bsa) {
        write_post_code(kPostSignature);
        const uint32_t at = us_main->offset + kVolumeSignatureOffset;
        if (check) {
            ++FWXP_block_count;
        } else if (!verify_failed()) {
            // The signature marks the main volume whole, so it goes on only after every block
            // verified; it is programmed over the blanked bytes without an erase.
            flash_write(at, sizeof kVolumeSignature, signature);
            if (std::memcmp(flash_window() + at, signature, sizeof kVolumeSignature) != 0) {
                note_verify_failure(at);
            }
        }
    }
    if (!check) {
        FWXP_block_count = 0;
    }
    flash_end();
    write_post_code(kPostPhaseEnd);
    if (verify_failed()) {
        // CMOS 0x6E keeps 0x5A: the firmware sees an unfinished write at the next start.
        char text[FWXP_MESSAGE_SIZE];
        std::snprintf(text, sizeof text, "BIOS update failed: flash verify error at 0x%08X. ",
                      first_verify_failure());
        set_message(text);
        return FWXP_ERR_VERIFY;
    }
    write_cmos(kCmosUpdateMark, 0);
    set_message("BIOS update successfully completed. ");
    char why[64];
    if (!check && (update_flags & FWXP_FLAG_FTM_ACTIVE) != 0 &&
        !set_ftm_active_flag(why, sizeof why)) {
        // The flash is written and the result stays success (a caller told otherwise might
        // restore a good update); the message says what did not happen.
        char text[FWXP_MESSAGE_SIZE];
        std::snprintf(text, sizeof text, "BIOS update successfully completed. %s%s. ",
                      FWXP_FTM_NOT_SET_TEXT, why);
        set_message(text);
    }
    return FWXP_OK;
}

}  // namespace romflash
