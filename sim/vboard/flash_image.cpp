// Sample image builder. Contents are deterministic pseudo-random bytes per region, so two
// images differ exactly where the options say.
#include "sim/vboard/flash_image.h"

#include <cstring>
#include <stdexcept>

#include "romflash/flash_records.h"
#include "sim/vboard/flash_facts.h"

namespace vboard {

namespace {

using flashhw::FlashArea;
using flashhw::kBlockSize;
using flashhw::kFlashAreas;
using flashhw::kFlashSize;

// Builds a flash image in layers, later ones written over earlier ones: base fill, volume headers,
// the blocks that the version and change options touch, and last the ME manifest, BSA_ block,
// record store and identity block. Hash turns a name and a salt into a seed and Fill expands that
// seed into bytes, so equal options give equal images. DefaultBoardImage keeps one such image for
// the whole process, and WrapCapsule puts a capsule header in front of a finished image.
constexpr uint32_t kVolumeHeaderLength = 0x48;
constexpr uint32_t kExtHeaderOffset = 0x60;
// 16 bytes of volume name and the 4-byte size field.
constexpr uint32_t kExtHeaderSize = 0x14;
// Lies past both headers, which end at 0x60 + 0x14 = 0x74. Changes to a volume's contents start
// here or later, so its header survives them.
constexpr uint32_t kVolumeContentStart = 0x100;
constexpr uint32_t kVersionTextOffset = 120;  // inside the identity block
// Regions that hold firmware volumes.
constexpr const char* kVolumes[] = {
    "NVRAM",      "NVRAM_BACKUP", "FV_BACKUP",    "FV_DATA",
    "FV_US_MAIN", "FV_MAIN",      "FV_US_MR_ROM", "FV_BB_AFTER_MEMORY_WRAPPER",
    "FV_FSP_S",   "FV_FSP_M",     "FV_FSP_T",     "FV_BB"};
// Regions that the write phase writes, where changed blocks are spread.
constexpr const char* kWritten[] = {
    "FV_DATA",  "FV_US_MAIN", "FV_MAIN",  "FV_US_MR_ROM", "FV_BB_AFTER_MEMORY_WRAPPER",
    "FV_FSP_S", "FV_FSP_M",   "FV_FSP_T", "FV_BB"};

// FNV-1a style; the salt gives one name several unrelated streams. The final "| 1" keeps the
// result nonzero, since the xorshift in Fill would stay at zero forever.
uint64_t Hash(const std::string& text, uint64_t salt) {
    uint64_t h = 1469598103934665603ull ^ salt;
    for (char c : text) {
        h = (h ^ uint8_t(c)) * 1099511628211ull;
    }
    return h | 1;
}

// Xorshift generator, 8 bytes a step; state must not be zero. The last step copies only what is
// left, so n = 20 writes 8, 8 and 4 bytes.
void Fill(uint8_t* out, uint32_t n, uint64_t state) {
    for (uint32_t i = 0; i < n; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const uint32_t k = n - i < 8 ? n - i : 8;
        std::memcpy(out + i, &state, k);
    }
}

// The name must match exactly. A misspelled changedRegion or identityRegion in the options ends in
// this logic_error.
const FlashArea& Region(const char* name) {
    for (const FlashArea& r : kFlashAreas) {
        if (std::strcmp(r.name, name) == 0) {
            return r;
        }
    }
    throw std::logic_error("no region " + std::string(name));
}

void Put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

void VolumeHeader(uint8_t* volume, uint32_t size, const char* name) {
    // Clears the base fill; the zeros after the single block map entry also serve as the entry
    // that ends the map.
    std::memset(volume, 0, kVolumeContentStart);
    Fill(volume + 16, 16, Hash(name, 7));  // volume GUID
    const uint64_t length = size;
    std::memcpy(volume + 32, &length, 8);
    std::memcpy(volume + flashhw::kVolumeSignatureOffset, flashhw::kVolumeSignature, 4);
    Put32(volume + 44, 0x0004FEFF);  // attributes
    // 56 fixed bytes, one 8-byte map entry and the 8-byte zero entry make 0x48.
    const uint16_t headerLength = kVolumeHeaderLength;
    std::memcpy(volume + flashhw::kVolumeHeaderLengthOffset, &headerLength, 2);
    const uint16_t ext = kExtHeaderOffset;
    std::memcpy(volume + flashhw::kVolumeExtHeaderOffset, &ext, 2);
    volume[55] = 2;                         // revision
    Put32(volume + 56, size / kBlockSize);  // block map: count, length
    Put32(volume + 60, kBlockSize);
    Fill(volume + kExtHeaderOffset, 16, Hash(name, 9));  // volume name
    Put32(volume + kExtHeaderOffset + flashhw::kExtHeaderSizeOffset, kExtHeaderSize);
}

void SicfStore(uint8_t* store, const ImageOptions& o) {
    std::memset(store, 0xFF, flashhw::kSicfStoreSize);
    std::memcpy(store, "$SICFST1", flashhw::kSicfStoreHeaderSize);
    uint32_t at = flashhw::kSicfStoreHeaderSize;
    // Tag, unpadded data length, data; the next record starts on a 4-byte boundary. "board data
    // board 0001" has 21 bytes, so the position moves by 8 + 24 = 32 and the three padding bytes
    // stay 0xFF.
    auto record = [&](const char tag[5], const std::string& data) {
        std::memcpy(store + at, tag, 4);
        Put32(store + at + 4, uint32_t(data.size()));
        std::memcpy(store + at + 8, data.data(), data.size());
        at += 8 + ((uint32_t(data.size()) + 3) & ~3u);
    };
    // The SICF record last, where a merge puts it.
    record("OEM1", "board data " + o.serial);
    record("OEM2", "calibration " + o.serial);
    record("SICF", "configuration of firmware " + o.version);
}

void IdentityBlock(uint8_t* image, const ImageOptions& o) {
    uint32_t offset = kIdLocatorOffset;
    if (!o.identityRegion.empty() && o.identityRegion != "FV_BB") {
        // Halfway into the other region, on the 8-byte boundary the locator search walks.
        const auto& r = Region(o.identityRegion.c_str());
        offset = (r.offset + r.size / 2) & ~7u;
    }
    uint8_t* at = image + offset;
    std::memcpy(at, flashhw::kIdLocatorGuid, 16);
    uint8_t* block = at + 16;
    // The zeros clear the fill beneath, so unset fields read as 0.
    std::memset(block, 0, flashhw::kIdBlockSize);
    std::memcpy(block, flashhw::kIdBlockMarker, flashhw::kIdBlockMarkerLength);
    block[flashhw::kIdReservedOffset] = o.identityByte11;
    std::strcpy(reinterpret_cast<char*>(block + flashhw::kIdModelOffset),
                o.foreign ? "TORVA-K350X-D-E4" : flashhw::kBoardModel);
    std::strcpy(reinterpret_cast<char*>(block + flashhw::kIdBrandOffset), flashhw::kBoardBrand);
    std::memcpy(block + flashhw::kIdProjectOffset, o.foreign ? "K7Q30" : flashhw::kProjectCode,
                flashhw::kIdProjectLength);
    // Copies at most 16 characters; a shorter version is padded with zeros.
    std::strncpy(reinterpret_cast<char*>(block + kVersionTextOffset), o.version.c_str(), 16);
}

}  // namespace

std::vector<uint8_t> BuildFlashImage(const ImageOptions& o) {
    std::vector<uint8_t> image(kFlashSize, 0xFF);
    uint8_t* p = image.data();
    // Regions are partly filled, as real ones are: the rest stays erased.
    for (const FlashArea& r : kFlashAreas) {
        Fill(p + r.offset, r.size * 3 / 4, Hash(r.name, 1));
    }
    for (const char* name : kVolumes) {
        const FlashArea& r = Region(name);
        VolumeHeader(p + r.offset, r.size, name);
    }
    // A version touches one block in 64 of the written regions.
    for (const char* name : kWritten) {
        const FlashArea& r = Region(name);
        // Blocks 1, 65, 129 and so on. Starting at 1 spares the volume header in block 0, and a
        // region of a single block carries no trace of the version.
        for (uint32_t b = 1; b < r.size / kBlockSize; b += 64) {
            Fill(p + r.offset + b * kBlockSize, 256, Hash(o.version + name, b));
        }
    }
    if (!o.changedRegion.empty()) {
        const FlashArea& r = Region(o.changedRegion.c_str());
        // Runs to the end of the region, so the quarter left erased by the base fill is written
        // too.
        Fill(p + r.offset + kVolumeContentStart, r.size - kVolumeContentStart,
             Hash(o.changedRegion, o.seed + 100));
    }
    if (o.changedFraction > 0) {
        uint64_t pick = Hash("pick", o.seed);
        // A fraction of 0.25 gives 250000, compared below with a draw from 0 to 999999. The share
        // is therefore approximate, except that 1.0 takes every block.
        const uint64_t threshold = uint64_t(o.changedFraction * 1e6);
        for (const char* name : kWritten) {
            const FlashArea& r = Region(name);
            for (uint32_t b = 0; b < r.size / kBlockSize; ++b) {
                // Advances for each block, chosen or not. With the same seed, a larger fraction
                // thus changes the same blocks as a smaller one, plus more. The draw uses the high
                // bits because the low bits of such a generator repeat quickly.
                pick = pick * 6364136223846793005ull + 1442695040888963407ull;
                if ((pick >> 33) % 1000000 < threshold) {
                    const uint32_t at =
                        r.offset + b * kBlockSize + (b == 0 ? kVolumeContentStart : 0);
                    // Bytes 512 to 1023 of the block, or 768 to 1279 in block 0, which keeps clear
                    // of the 256 bytes the version writes.
                    Fill(p + at + 512, 512, pick | 1);
                }
            }
        }
    }
    // The fixed structures come after all fills: the BSA_ block, for one, lies in FV_US_MAIN,
    // where a changed block could overwrite it.
    const MeVersion& me = o.me;
    std::memcpy(p + kMeManifestOffset, flashhw::kMeManifestMarker, 4);
    const uint16_t version[4] = {me.major, me.minor, me.hotfix, me.build};
    std::memcpy(p + kMeManifestOffset + flashhw::kMeMajorOffset, version, sizeof version);

    uint8_t* bsa = p + kBsaBlockOffset;
    std::memcpy(bsa, flashhw::kBsaMarker, 4);
    Put32(bsa + 4, kBsaDataLength);
    // Depends on the serial alone, so images of different versions for one board carry the same
    // data here.
    Fill(bsa + flashhw::kBsaHeaderSize, kBsaDataLength, Hash(o.serial, 3));

    SicfStore(p + flashhw::kSicfStoreOffset, o);
    IdentityBlock(p, o);
    return image;
}

const std::vector<uint8_t>& DefaultBoardImage() {
    // Built on the first call and then shared by reference; C++ makes this initialization happen
    // once even with several threads.
    static const std::vector<uint8_t> image = [] {
        ImageOptions o;
        o.serial = "board 0001";
        return BuildFlashImage(o);
    }();
    return image;
}

std::vector<uint8_t> WrapCapsule(const std::vector<uint8_t>& image) {
    if (image.size() != kFlashSize) {
        throw std::invalid_argument("a capsule holds an image of exactly 16 MB (0x01000000 bytes)");
    }
    // Zeros fill whatever part of the header area the header structure does not cover.
    std::vector<uint8_t> capsule(flashhw::kCapsuleSize, 0);
    romflash::CapsuleHeader header{};
    std::memcpy(header.guid, flashhw::kCapsuleGuid, 16);
    header.headerSize = flashhw::kCapsuleHeaderSize;
    // Counts the whole capsule, header included, not just the image.
    header.imageSize = flashhw::kCapsuleSize;
    header.imageOffset = uint16_t(flashhw::kCapsuleHeaderSize);
    std::memcpy(capsule.data(), &header, sizeof header);
    std::memcpy(capsule.data() + flashhw::kCapsuleHeaderSize, image.data(), image.size());
    return capsule;
}

}  // namespace vboard
