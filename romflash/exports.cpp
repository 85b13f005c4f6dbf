// The exported data and entry points, the library-wide state and the board identity check
// against the identity block of the running firmware.
#include "romflash/romflash.h"

#include <cstring>

#include "platform/primitives.h"
#include "romflash/internal.h"

extern "C" {
char FWXP_mb[20] = "TORVA-K350X-C-E5";
char FWXP_customer[8] = "XELO";
char FWXP_major_version[4] = "18";
char FWXP_minor_version[4] = "25";
uint32_t FWXP_flash_size = romflash::kFlashSize;
char FWXP_date[12] = "10/09/2025";
uint32_t FWXP_caller_id = 0xFFFFFFFF;
char FWXP_Model_String[20] = "TORVA K350X-C E5";
uint32_t FWXP_systemflag = 6;
uint32_t FWXP_pmbase = 0x1800;
uint32_t FWXP_A_S5_Pkg = 7;
uint32_t FWXP_logo = 1;
uint8_t FWXP_product = 0;
uint32_t FWXP_boot_block_version = 0;
uint32_t FWXP_hardware_compatible_version = 0;
uint32_t FWXP_block_count = 0;
char FWXP_message[FWXP_MESSAGE_SIZE] = "";
}

namespace romflash {

uint32_t update_flags = 0;
uintptr_t stored_callback = 0;

namespace {
constexpr uint32_t kInterfaceVersion = 4;
constexpr uint32_t kCallerGroupMask = 0xFF00;
constexpr uint32_t kCallerGroup1 = 0x0100;
constexpr uint32_t kCallerLowMask = 0xFFFF;
constexpr uint32_t kCallerNoRuntimeWrite = 0x0101;
// Identifiers that a check call accepts besides group 1.
constexpr uint32_t kCheckOnlyCallers[] = {0x0200, 0x0300, 0x0202, 0x2101};
}  // namespace

void set_message(const char* text) {
    const size_t n = std::strlen(text);
    const size_t copied = n < sizeof FWXP_message - 1 ? n : sizeof FWXP_message - 1;
    std::memcpy(FWXP_message, text, copied);
    FWXP_message[copied] = '\0';
}

bool check_only() {
    return (update_flags & FWXP_FLAG_CHECK_ONLY) != 0;
}

bool caller_in_group1() {
    return (FWXP_caller_id & kCallerGroupMask) == kCallerGroup1 &&
           (FWXP_caller_id & kCallerLowMask) != kCallerNoRuntimeWrite;
}

bool caller_accepted_for_check() {
    if ((FWXP_caller_id & kCallerGroupMask) == kCallerGroup1) {
        return true;
    }
    for (uint32_t id : kCheckOnlyCallers) {
        if ((FWXP_caller_id & kCallerLowMask) == id) {
            return true;
        }
    }
    return false;
}

const FlashRegion* find_region(const char* name) {
    for (const FlashRegion& region : kFlashLayout) {
        if (std::strcmp(region.name, name) == 0) {
            return &region;
        }
    }
    return nullptr;
}

int64_t find_bios_id_block(const uint8_t* window, uint32_t length) {
    int64_t n = int64_t(length & ~7u) - int64_t(sizeof kIdLocatorGuid);
    for (; n >= 0; n -= 8) {
        if (std::memcmp(window + n, kIdLocatorGuid, sizeof kIdLocatorGuid) == 0) {
            break;
        }
    }
    if (n <= 0) {
        return -1;  // none, or only at offset 0
    }
    for (int64_t at = n; at < int64_t(length) - int64_t(kIdBlockMarkerLength); ++at) {
        if (std::memcmp(window + at, kIdBlockMarker, kIdBlockMarkerLength) == 0) {
            return at;
        }
    }
    return -1;
}

namespace {

// The identity block of the first successful read in this process, and whether the library's
// own erases or programs have touched its bytes since.
struct RememberedIdentity {
    bool valid = false;
    bool overwritten = false;
    uint32_t offset = 0;
    uint8_t block[kIdBlockSize] = {};
};
RememberedIdentity g_identity;

}  // namespace

void note_flash_change(uint32_t offset, uint32_t length) {
    const uint64_t end = uint64_t(offset) + length;
    if (g_identity.valid && offset < g_identity.offset + kIdBlockSize && end > g_identity.offset) {
        g_identity.overwritten = true;
    }
}

uint32_t read_bios_id_block(uint8_t* destination) {
    uintptr_t handle = 0;
    auto* window = static_cast<const uint8_t*>(MapPhysical(kFlashWindowBase, kFlashSize, &handle));
    if (window == nullptr) {
        return FWXP_ERR_FLASH_ACCESS;
    }
    const int64_t at = find_bios_id_block(window, kFlashSize);
    // A marker closer than a whole block to the window's end has no block behind it.
    bool found = at >= 0 && uint64_t(at) + kIdBlockSize <= kFlashSize;
    if (found) {
        std::memcpy(destination, window + at, kIdBlockSize);
    }
    UnmapPhysical(handle, const_cast<uint8_t*>(window));
    if (found && !g_identity.valid) {
        g_identity.valid = true;
        g_identity.offset = uint32_t(at);
        std::memcpy(g_identity.block, destination, kIdBlockSize);
    }
    // An update of this process that failed or was cut after it erased or rewrote the block
    // must not lock the board out of the writes that bring it back; a flash whose block this
    // library never touched is judged by what it holds.
    const bool unreadable = !found || check_identity(destination) != FWXP_OK;
    if (unreadable && g_identity.overwritten) {
        std::memcpy(destination, g_identity.block, kIdBlockSize);
        found = true;
    }
    return found ? FWXP_OK : FWXP_ERR_NO_ID_BLOCK;
}

namespace {

// The texts are compared with their terminators, so a longer text does not match.
bool text_at(const uint8_t* block, uint32_t offset, const char* text) {
    return std::memcmp(block + offset, text, std::strlen(text) + 1) == 0;
}

}  // namespace

uint32_t check_identity(const uint8_t* block) {
    if (std::memcmp(block + kIdProjectOffset, kProjectCode, kIdProjectLength) != 0) {
        return FWXP_ERR_PROJECT;
    }
    if (!text_at(block, kIdModelOffset, kBoardModel)) {
        return FWXP_ERR_MODEL;
    }
    if (!text_at(block, kIdBrandOffset, kBoardBrand)) {
        return FWXP_ERR_BRAND;
    }
    if (block[kIdReservedOffset] != 0) {
        return FWXP_ERR_RESERVED_BYTE;
    }
    return FWXP_OK;
}

}  // namespace romflash

using namespace romflash;

extern "C" {

uint32_t PLATFORM_CDECL FWXP_check_bios_sw_version(void) {
    return kInterfaceVersion;
}

uint32_t PLATFORM_CDECL FWXP_check_bios_image(uint8_t* image, uintptr_t callback, uint32_t flags) {
    if (image == nullptr) {
        return FWXP_ERR_NULL_POINTER;
    }
    forget_checked_capsule();
    FWXP_block_count = 0;
    if (!caller_accepted_for_check()) {
        return FWXP_ERR_CALLER_ID;
    }
    const uint32_t result =
        FWXP_update_bios_firmware(image, callback, flags | FWXP_FLAG_CHECK_ONLY);
    if (result == FWXP_OK) {
        remember_checked_capsule(image);
        set_message("Image validation sucessfully completed. ");
    }
    return result;
}

uint32_t PLATFORM_CDECL FWXP_update_bios_firmware(uint8_t* image, uintptr_t callback,
                                                  uint32_t flags) {
    if (image == nullptr) {
        return FWXP_ERR_NULL_POINTER;
    }
    update_flags = FWXP_caller_id != 0 ? flags : 0;
    stored_callback = callback;
    // The firmware holds the capsule the check loaded; the update writes from its own buffer,
    // so that buffer must be the checked capsule, byte for byte.
    if (!check_only() && !matches_checked_capsule(image)) {
        set_message(
            "Image not checked, or changed since the check. Check it again before the update. ");
        return FWXP_ERR_NOT_CHECKED;
    }

    uint8_t block[kIdBlockSize];
    if (read_bios_id_block(block) != FWXP_OK) {
        return FWXP_ERR_NO_ID_BLOCK;
    }
    if ((update_flags & FWXP_FLAG_SKIP_IDENTITY) == 0) {
        const uint32_t identity = check_identity(block);
        if (identity != FWXP_OK) {
            return identity;
        }
        const bool partial = (update_flags & FWXP_FLAG_PARTIAL) != 0;
        if (partial && (update_flags & FWXP_FLAG_SKIP_SIGNATURE_CHECK) == 0 &&
            !check_volume_signatures()) {
            return FWXP_ERR_VOLUME_SIGNATURE;
        }
    }
    const uint32_t opened = open_flash_access();
    if (opened != FWXP_OK) {
        return opened;
    }
    const Validation validation = validate_capsule(image);
    uint32_t result = validation.result;
    // The image must leave a flash that this library can update again.
    if (result == FWXP_OK && validation.write_phase &&
        (update_flags & FWXP_FLAG_SKIP_IDENTITY) == 0) {
        result = check_identity_after_update(validation.rom_image);
    }
    if (result == FWXP_OK && validation.write_phase) {
        if (check_only()) {
            note_store_before_merge(image);
        }
        result = run_write_phase(validation.rom_image);
    }
    close_flash_access();
    return result;
}

uint32_t PLATFORM_CDECL FWXP_get_bios_image(uint8_t* buffer, uint32_t* length) {
    if (buffer == nullptr || length == nullptr) {
        return FWXP_ERR_NULL_POINTER;
    }
    set_message("Incorrect bios size in DMI.");
    if (*length < kFlashSize) {
        return FWXP_ERR_BUFFER_SIZE;
    }
    uint8_t block[kIdBlockSize];
    if (read_bios_id_block(block) != FWXP_OK) {
        return FWXP_ERR_NO_ID_BLOCK;
    }
    if (std::memcmp(block + kIdProjectOffset, kProjectCode, kIdProjectLength) != 0) {
        return FWXP_ERR_PROJECT;
    }
    const uint32_t opened = open_flash_access();
    if (opened != FWXP_OK) {
        return opened;
    }
    const FlashRegion* me = find_region("ME");
    const uint32_t skip = me != nullptr ? me->size : 0;
    std::memcpy(buffer + skip, flash_window() + skip, kFlashSize - skip);
    *length = kFlashSize;
    close_flash_access();
    set_message("Image read successfully completed.");
    return FWXP_OK;
}

}  // extern "C"
