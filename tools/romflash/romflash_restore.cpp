#include "tools/romflash/romflash_restore.h"

#include <cstring>
#include <stdexcept>

#include "romflash/layout.h"

namespace romflash_tool {

namespace {

const romflash::FlashRegion& Region(const char* name) {
    for (const romflash::FlashRegion& r : romflash::kFlashLayout) {
        if (std::strcmp(r.name, name) == 0) {
            return r;
        }
    }
    throw std::logic_error(std::string("no region ") + name);
}

}  // namespace

const std::vector<const char*>& RestoredRegions() {
    // A full update with FV_BACKUP written whole; ME, FV_EVENT_LOG and IGD are never written.
    static const std::vector<const char*> regions = {
        "NVRAM",      "NVRAM_BACKUP", "FV_BACKUP",    "FV_DATA",
        "FV_US_MAIN", "FV_MAIN",      "FV_US_MR_ROM", "FV_BB_AFTER_MEMORY_WRAPPER",
        "FV_FSP_S",   "FV_FSP_M",     "FV_FSP_T",     "FV_BB"};
    return regions;
}

Bytes WrapCapsule(const Bytes& image) {
    if (image.size() != romflash::kFlashSize) {
        throw std::invalid_argument("a flash image is 16 MB");
    }
    Bytes capsule(romflash::kCapsuleSize, 0);
    romflash::CapsuleHeader header{};
    std::memcpy(header.guid, romflash::kCapsuleGuid, sizeof header.guid);
    header.headerSize = romflash::kCapsuleHeaderSize;
    header.imageSize = romflash::kCapsuleSize;
    header.imageOffset = uint16_t(romflash::kCapsuleHeaderSize);
    std::memcpy(capsule.data(), &header, sizeof header);
    std::memcpy(capsule.data() + romflash::kCapsuleHeaderSize, image.data(), image.size());
    return capsule;
}

std::optional<uint32_t> FirstRestoredDifference(ImageView flash, ImageView backup) {
    for (const char* name : RestoredRegions()) {
        const romflash::FlashRegion& r = Region(name);
        for (uint32_t i = r.offset; i < r.offset + r.size; ++i) {
            if (flash[i] != backup[i]) {
                return i;
            }
        }
    }
    return std::nullopt;
}

uint32_t ReadFlash(const RomflashLibrary& lib, Bytes* image) {
    image->assign(romflash::kFlashSize, 0xFF);
    uint32_t length = romflash::kFlashSize;
    const uint32_t code = lib.getImage(image->data(), &length);
    if (code != FWXP_OK) {
        image->clear();
    }
    return code;
}

RestoreOutcome WriteBackup(const RomflashLibrary& lib, const Bytes& backup, uintptr_t callback,
                           uint32_t flags) {
    RestoreOutcome o;
    Bytes capsule = WrapCapsule(backup);
    const uint32_t restoreFlags = kRestoreFlags | (flags & kRestorePassedFlags);
    o.checkCode = lib.checkImage(capsule.data(), callback, restoreFlags);
    if (o.checkCode == FWXP_OK) {
        o.updateCalled = true;
        o.updateCode = lib.updateFirmware(capsule.data(), callback, restoreFlags);
    }
    o.message = lib.Message();
    o.readCode = ReadFlash(lib, &o.flash);
    if (o.readCode == FWXP_OK) {
        o.firstDifference = FirstRestoredDifference(o.flash, backup);
        o.verified = !o.firstDifference;
    }
    return o;
}

}  // namespace romflash_tool
