// The update writes only the capsule the last successful check verified. The check merges the
// board's SICF records into the capsule's store in place, and the update merges again, so the
// update takes the buffer as the check left it or a fresh copy of the same file: the check
// keeps a digest of everything but the SICF store, a digest of the store as it was handed in
// and one as the merge left it, and the image offset; the update recomputes the first and the
// store's over the buffer it is handed.
#include <cstring>

#include "romflash/internal.h"
#include "romflash/sha256.h"

namespace romflash {

namespace {

struct CheckedCapsule {
    bool valid = false;
    bool store_noted = false;
    uint16_t image_offset = 0;
    uint8_t rest[kSha256Size] = {};
    uint8_t store_handed[kSha256Size] = {};
    uint8_t store_merged[kSha256Size] = {};
};
CheckedCapsule g_checked;

uint16_t image_offset_of(const uint8_t* capsule) {
    CapsuleHeader header;
    std::memcpy(&header, capsule, sizeof header);
    return header.imageOffset;
}

// Where the SICF store lies in a capsule whose image follows its header.
constexpr uint32_t kStoreBegin = kCapsuleHeaderSize + kSicfStoreOffset;
constexpr uint32_t kStoreEnd = kStoreBegin + kSicfStoreSize;
static_assert(kStoreEnd <= kCapsuleSize, "the store lies inside the capsule");

void digest_rest(const uint8_t* capsule, uint8_t digest[kSha256Size]) {
    Sha256 h;
    h.update(capsule, kStoreBegin);
    h.update(capsule + kStoreEnd, kCapsuleSize - kStoreEnd);
    h.finish(digest);
}

void digest_store(const uint8_t* capsule, uint8_t digest[kSha256Size]) {
    sha256(capsule + kStoreBegin, kSicfStoreSize, digest);
}

}  // namespace

void forget_checked_capsule() {
    g_checked = CheckedCapsule{};
}

// Validation passed, so the buffer holds kCapsuleSize bytes with the image after the header.
void note_store_before_merge(const uint8_t* capsule) {
    digest_store(capsule, g_checked.store_handed);
    g_checked.store_noted = true;
}

void remember_checked_capsule(const uint8_t* capsule) {
    digest_rest(capsule, g_checked.rest);
    digest_store(capsule, g_checked.store_merged);
    if (!g_checked.store_noted) {
        std::memcpy(g_checked.store_handed, g_checked.store_merged, kSha256Size);
    }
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
    digest_rest(capsule, digest);
    if (std::memcmp(digest, g_checked.rest, sizeof digest) != 0) {
        return false;
    }
    digest_store(capsule, digest);
    return std::memcmp(digest, g_checked.store_merged, sizeof digest) == 0 ||
           std::memcmp(digest, g_checked.store_handed, sizeof digest) == 0;
}

}  // namespace romflash
