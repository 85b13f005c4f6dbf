// The firmware's secure-flash service: policy (SMI 0x1E), capsule chunk load (0x1D) and
// verification (0x1F). The firmware keeps the loaded capsule in SMRAM and accepts it only when
// every chunk arrived and its image carries this board's identity block.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "romflash/flash_records.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_firmware.h"

namespace vboard {

namespace {

// Plays the firmware's end of the secure-flash handshake on guest memory: it offers verification,
// collects a capsule in chunks, then accepts or refuses it. The chunk handler fills capsule_ and
// tracks arrivals in chunkLoaded_ and chunksLoaded_; the verify handler needs that set complete
// before it looks for the board identity. An accepted image is copied to verified_ along with the
// chip's program counts, and CompareWrittenWithVerified, run when a flash session ends, holds
// later writes against that copy. Results reach the caller only as bytes written into its own
// buffer.
constexpr uint8_t kPolicyEnabled = 1;
constexpr uint8_t kStatusAccepted = 0;
constexpr uint8_t kStatusRefused = 1;

// Joins two register values into one address: low 0x1000 and high 0x1 give 0x100001000. The high
// half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t BufferAddress(const KvioRegisterSet& r) {
    return uint64_t(r.value[flashhw::kRegBufferLow]) | uint64_t(r.value[flashhw::kRegBufferHigh])
                                                           << 32;
}

}  // namespace

// A mode that will refuse the capsule later still gets the enabled policy here; only Unavailable
// withholds it. The silent return means a caller must clear both bytes beforehand to tell the
// cases apart.
void FlashFirmware::ServePolicy(const KvioRegisterSet* registers) {
    if (registers == nullptr || ChipOff() ||
        settings_.secureFlash == SecureFlashMode::Unavailable) {
        return;  // the policy stays cleared: verification is not offered
    }
    const uint8_t policy[2] = {kPolicyEnabled, kPolicyEnabled};
    memory_.Write(BufferAddress(*registers), policy, sizeof policy);
}

void FlashFirmware::ServeImageLoad(const KvioRegisterSet* registers) {
    if (registers == nullptr || ChipOff() ||
        settings_.secureFlash == SecureFlashMode::Unavailable) {
        return;
    }
    const uint64_t address = BufferAddress(*registers);
    romflash::ImageLoadRequest request;
    memory_.Read(address, &request, sizeof request);
    const uint64_t end = uint64_t(request.offset) + request.length;
    const bool valid = request.length != 0 && request.length <= flashhw::kImageLoadDataSize &&
                       end <= flashhw::kCapsuleSize &&
                       request.offset % flashhw::kImageLoadDataSize == 0;
    if (!valid) {
        return;  // the status stays 1: chunk refused
    }
    if (request.offset == 0) {
        // A load from the start is a new capsule.
        RaiseSignalIfDue(settings_.faults, kSignalAtCapsuleLoad);
        capsule_.assign(flashhw::kCapsuleSize, 0);
        chunkLoaded_.assign(chunkLoaded_.size(), false);
        chunksLoaded_ = 0;
    }
    if (capsule_.empty()) {
        return;
    }
    memory_.Read(request.dataAddress, capsule_.data() + request.offset, request.length);
    const uint32_t chunk = request.offset / flashhw::kImageLoadDataSize;
    const uint32_t expected =
        end == flashhw::kCapsuleSize ? uint32_t(end - request.offset) : flashhw::kImageLoadDataSize;
    if (settings_.faults.chunkRefusedAt == request.offset) {
        return;  // the firmware turns down a valid chunk: the status stays 1
    }
    if (!chunkLoaded_[chunk] && request.length == expected) {
        chunkLoaded_[chunk] = true;
        ++chunksLoaded_;
    }
    const uint8_t status = kStatusAccepted;
    memory_.Write(address + offsetof(romflash::ImageLoadRequest, status), &status, 1);
}

// Needs a filled capsule_, because the header is copied out before any size test; ServeVerify
// checks that first. True also guarantees that a whole flash image fits behind imageOffset, which
// KeepVerifiedImage relies on.
bool FlashFirmware::CapsuleCarriesBoardIdentity() const {
    romflash::CapsuleHeader header;
    std::memcpy(&header, capsule_.data(), sizeof header);
    if (std::memcmp(header.guid, flashhw::kCapsuleGuid, 16) != 0 ||
        uint64_t(header.imageOffset) + flashhw::kFlashSize > capsule_.size()) {
        return false;
    }
    const uint8_t* image = capsule_.data() + header.imageOffset;
    // The highest 8-byte-aligned locator, then the marker after it, as the update tool finds it.
    for (int64_t n = flashhw::kFlashSize - 16; n > 0; n -= 8) {
        if (std::memcmp(image + n, flashhw::kIdLocatorGuid, 16) != 0) {
            continue;
        }
        // Scans byte by byte, as the marker need not be aligned, and stops while a whole identity
        // block still fits in the image. The first marker found decides the result, and a locator
        // with no marker after it fails without trying lower locators.
        for (uint64_t at = uint64_t(n); at + flashhw::kIdBlockSize <= flashhw::kFlashSize; ++at) {
            const uint8_t* block = image + at;
            if (std::memcmp(block, flashhw::kIdBlockMarker, flashhw::kIdBlockMarkerLength) != 0) {
                continue;
            }
            return std::strcmp(reinterpret_cast<const char*>(block + flashhw::kIdModelOffset),
                               flashhw::kBoardModel) == 0 &&
                   std::strcmp(reinterpret_cast<const char*>(block + flashhw::kIdBrandOffset),
                               flashhw::kBoardBrand) == 0 &&
                   std::memcmp(block + flashhw::kIdProjectOffset, flashhw::kProjectCode,
                               flashhw::kIdProjectLength) == 0;
        }
        return false;
    }
    return false;
}

// Call only after CapsuleCarriesBoardIdentity returned true, since imageOffset is used unchecked.
// The image is copied, so loading another capsule later leaves the comparison base intact.
void FlashFirmware::KeepVerifiedImage() {
    romflash::CapsuleHeader header;
    std::memcpy(&header, capsule_.data(), sizeof header);
    const auto image = capsule_.begin() + header.imageOffset;
    verified_.assign(image, image + flashhw::kFlashSize);
    programsAtVerification_ = Chip().ProgramCounts();
}

// A firmware that checks its own work: every block written since the capsule was accepted must
// hold the accepted image's bytes, apart from the board data that an update carries over.
void FlashFirmware::CompareWrittenWithVerified() {
    if (verified_.empty()) {
        return;
    }
    const std::vector<uint32_t>& programs = Chip().ProgramCounts();
    const std::vector<uint8_t>& flash = Chip().Bytes();
    // The BSA_ block's data as the accepted image places it.
    uint64_t bsaBegin = 0;
    uint64_t bsaEnd = 0;
    uint32_t usMain = 0;
    uint32_t usMainSize = 0;
    for (const flashhw::FlashArea& r : flashhw::kFlashAreas) {
        if (std::strcmp(r.name, "FV_US_MAIN") == 0) {
            usMain = r.offset;
            usMainSize = r.size;
        }
    }
    for (uint32_t at = usMain; at + flashhw::kBsaHeaderSize <= usMain + usMainSize; ++at) {
        if (std::memcmp(verified_.data() + at, flashhw::kBsaMarker, 4) == 0) {
            uint32_t length;
            std::memcpy(&length, verified_.data() + at + 4, 4);
            bsaBegin = at + flashhw::kBsaHeaderSize;
            bsaEnd = bsaBegin + length;
            break;
        }
    }
    const uint64_t storeBegin = flashhw::kSicfStoreOffset;
    const uint64_t storeEnd = storeBegin + flashhw::kSicfStoreSize;
    for (uint32_t block = 0; block < programs.size(); ++block) {
        const uint32_t before =
            block < programsAtVerification_.size() ? programsAtVerification_[block] : 0;
        if (programs[block] == before) {
            continue;
        }
        uint32_t differing = 0;
        const uint64_t begin = uint64_t(block) * flashhw::kBlockSize;
        for (uint64_t at = begin; at < begin + flashhw::kBlockSize; ++at) {
            // A state byte this firmware marked differs by the bits its mark cleared.
            const bool marked = std::find(marks_.begin(), marks_.end(), at) != marks_.end() &&
                                (flash[at] & ~verified_[at]) == 0;
            const bool kept =
                (at >= storeBegin && at < storeEnd) || (at >= bsaBegin && at < bsaEnd) || marked;
            differing += !kept && flash[at] != verified_[at];
        }
        if (differing != 0) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "written block 0x%08X differs from the verified capsule in %u bytes",
                          unsigned(begin), differing);
            findings_.push_back(text);
        }
    }
    programsAtVerification_ = programs;
}

void FlashFirmware::ServeVerify(const KvioRegisterSet* registers) {
    if (registers == nullptr || ChipOff() ||
        settings_.secureFlash == SecureFlashMode::Unavailable ||
        settings_.faults.verifyUnanswered) {
        return;
    }
    const uint64_t address = BufferAddress(*registers);
    romflash::FlashUpdateRequest request;
    memory_.Read(address, &request, sizeof request);
    // Logged before any check, so refused requests leave their type here too.
    verifyTypes_.push_back(request.type);
    const bool typeKnown =
        request.type == flashhw::kUpdateTypeNormal || request.type == flashhw::kUpdateTypeRuntime;
    const bool whole = !capsule_.empty() && chunksLoaded_ == chunkLoaded_.size();
    // The order matters: whole has to hold before the identity check reads capsule_. Unlike a
    // refused chunk, a refusal here is written to the caller explicitly.
    const bool accepted = settings_.secureFlash == SecureFlashMode::Accept && typeKnown &&
                          request.seven == flashhw::kUpdateRequestSeven &&
                          request.size == flashhw::kCapsuleSize && whole &&
                          CapsuleCarriesBoardIdentity();
    if (accepted) {
        KeepVerifiedImage();
    }
    const uint8_t status = accepted ? kStatusAccepted : kStatusRefused;
    memory_.Write(address + offsetof(romflash::FlashUpdateRequest, status), &status, 1);
}

}  // namespace vboard
