// The firmware's secure-flash service: policy (SMI 0x1E), capsule chunk load (0x1D) and
// verification (0x1F). The firmware keeps the loaded capsule in SMRAM and accepts it only when
// every chunk arrived and its image carries this board's identity block.
#include <cstring>

#include "romflash/flash_records.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_firmware.h"

namespace vboard {

namespace {

constexpr uint8_t kPolicyEnabled = 1;
constexpr uint8_t kStatusAccepted = 0;
constexpr uint8_t kStatusRefused = 1;

uint64_t BufferAddress(const KvioRegisterSet& r) {
    return uint64_t(r.value[flashhw::kRegBufferLow]) | uint64_t(r.value[flashhw::kRegBufferHigh])
                                                           << 32;
}

}  // namespace

void FlashFirmware::ServePolicy(const KvioRegisterSet* registers) {
    if (registers == nullptr || chip_->PoweredOff() ||
        settings_.secureFlash == SecureFlashMode::Unavailable) {
        return;  // the policy stays cleared: verification is not offered
    }
    const uint8_t policy[2] = {kPolicyEnabled, kPolicyEnabled};
    memory_.Write(BufferAddress(*registers), policy, sizeof policy);
}

void FlashFirmware::ServeImageLoad(const KvioRegisterSet* registers) {
    if (registers == nullptr || chip_->PoweredOff() ||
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
    if (!chunkLoaded_[chunk] && request.length == expected) {
        chunkLoaded_[chunk] = true;
        ++chunksLoaded_;
    }
    const uint8_t status = kStatusAccepted;
    memory_.Write(address + offsetof(romflash::ImageLoadRequest, status), &status, 1);
}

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

void FlashFirmware::ServeVerify(const KvioRegisterSet* registers) {
    if (registers == nullptr || chip_->PoweredOff() ||
        settings_.secureFlash == SecureFlashMode::Unavailable) {
        return;
    }
    const uint64_t address = BufferAddress(*registers);
    romflash::FlashUpdateRequest request;
    memory_.Read(address, &request, sizeof request);
    verifyTypes_.push_back(request.type);
    const bool typeKnown =
        request.type == flashhw::kUpdateTypeNormal || request.type == flashhw::kUpdateTypeRuntime;
    const bool whole = !capsule_.empty() && chunksLoaded_ == chunkLoaded_.size();
    const bool accepted = settings_.secureFlash == SecureFlashMode::Accept && typeKnown &&
                          request.seven == flashhw::kUpdateRequestSeven &&
                          request.size == flashhw::kCapsuleSize && whole &&
                          CapsuleCarriesBoardIdentity();
    const uint8_t status = accepted ? kStatusAccepted : kStatusRefused;
    memory_.Write(address + offsetof(romflash::FlashUpdateRequest, status), &status, 1);
}

}  // namespace vboard
