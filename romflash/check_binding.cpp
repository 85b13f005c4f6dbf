// The update writes only the capsule the last successful check verified: the check keeps a
// digest of the capsule as it leaves it (its SICF store already merged) and the image offset,
// and the update recomputes them over the buffer it is handed.
#include <cstring>

#include "romflash/internal.h"
#include "romflash/sha256.h"

namespace romflash {

namespace {

struct CheckedCapsule {
    bool valid = false;
    uint16_t image_offset = 0;
    uint8_t digest[kSha256Size] = {};
};
CheckedCapsule g_checked;

uint16_t image_offset_of(const uint8_t* capsule) {
    CapsuleHeader header;
    std::memcpy(&header, capsule, sizeof header);
    return header.imageOffset;
}

}  // namespace

void forget_checked_capsule() {
    g_checked.valid = false;
}

// Only a capsule that passed validation comes here, so its buffer holds kCapsuleSize bytes.
void remember_checked_capsule(const uint8_t* capsule) {
    sha256(capsule, kCapsuleSize, g_checked.digest);
    g_checked.image_offset = image_offset_of(capsule);
    g_checked.valid = true;
}

bool matches_checked_capsule(const uint8_t* capsule) {
    if (!g_checked.valid) {
        return false;
    }
    // The header comes first, so a changed offset is refused before the buffer is read on.
    if (image_offset_of(capsule) != g_checked.image_offset) {
        return false;
    }
    uint8_t digest[kSha256Size];
    sha256(capsule, kCapsuleSize, digest);
    return std::memcmp(digest, g_checked.digest, sizeof digest) == 0;
}

}  // namespace romflash
