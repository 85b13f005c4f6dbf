// The firmware's flash service, SMIs 0x20-0x24: begin, read, erase, write and end over the
// 17-byte parameter block whose address arrives in register value 1. Erases and writes run
// only inside a session (begin to end), each announced on the command port first; a write
// into the SICF store needs the protect word, and the areas the flash descriptor locks take
// neither erases nor writes. A call that breaks a rule fails and is logged.
#include <cstdio>
#include <cstring>

#include "romflash/flash_records.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_firmware.h"

namespace vboard {

namespace {

constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusFailed = 1;

const char* CallName(uint8_t smi) {
    switch (smi) {
        case flashhw::kSmiFlashRead:
            return "read";
        case flashhw::kSmiFlashErase:
            return "erase";
        case flashhw::kSmiFlashWrite:
            return "write";
        default:
            return "call";
    }
}

// The descriptor-locked area that [offset, end) touches, or nullptr.
const char* LockedAreaIn(uint64_t offset, uint64_t end) {
    for (const flashhw::FlashArea& area : flashhw::kFlashAreas) {
        for (const char* locked : flashhw::kDescriptorLockedAreas) {
            if (std::strcmp(area.name, locked) == 0 && offset < uint64_t(area.offset) + area.size &&
                end > area.offset) {
                return area.name;
            }
        }
    }
    return nullptr;
}

}  // namespace

std::string FlashFirmware::RuleBroken(uint8_t smi, uint32_t offset, uint32_t length,
                                      uint32_t protect) {
    char where[64];
    std::snprintf(where, sizeof where, "%s of 0x%X bytes at 0x%06X", CallName(smi), length, offset);
    const uint64_t end = uint64_t(offset) + length;
    // The announcement is taken by the call whatever else it breaks.
    const bool announced = commandPort_.TakeAnnouncement(smi);
    if (!session_) {
        return std::string(where) + " outside a flash session (no begin call)";
    }
    if (!announced) {
        char port[48];
        std::snprintf(port, sizeof port, " not announced on port 0x%02X",
                      flashhw::kFlashCommandPort);
        return where + std::string(port);
    }
    if (const char* locked = LockedAreaIn(offset, end)) {
        return std::string(where) + " into " + locked + ", locked by the flash descriptor";
    }
    const uint64_t storeEnd = uint64_t(flashhw::kSicfStoreOffset) + flashhw::kSicfStoreSize;
    if (smi == flashhw::kSmiFlashWrite && offset < storeEnd && end > flashhw::kSicfStoreOffset &&
        protect != flashhw::kProtectWord) {
        char word[64];
        std::snprintf(word, sizeof word, " into the SICF store with protect word 0x%08X", protect);
        return where + std::string(word);
    }
    return {};
}

void FlashFirmware::MarkFirstFiles(uint32_t offset, uint32_t length) {
    for (const uint32_t volume : settings_.faults.markedVolumes) {
        const std::vector<uint8_t>& bytes = Chip().Bytes();
        const uint8_t* header = bytes.data() + volume;
        if (uint64_t(volume) + flashhw::kBlockSize > bytes.size() ||
            std::memcmp(header + flashhw::kVolumeSignatureOffset, flashhw::kVolumeSignature, 4) !=
                0) {
            continue;
        }
        uint16_t headerLength;
        uint16_t extOffset;
        std::memcpy(&headerLength, header + flashhw::kVolumeHeaderLengthOffset, 2);
        std::memcpy(&extOffset, header + flashhw::kVolumeExtHeaderOffset, 2);
        uint64_t file = headerLength;
        if (extOffset != 0 &&
            extOffset + flashhw::kExtHeaderSizeOffset + 4 <= flashhw::kBlockSize) {
            uint32_t extSize;
            std::memcpy(&extSize, header + extOffset + flashhw::kExtHeaderSizeOffset, 4);
            file = uint64_t(extOffset) + extSize;
        }
        file = (file + flashhw::kFileAlignment - 1) / flashhw::kFileAlignment *
               flashhw::kFileAlignment;
        const uint64_t state = volume + file + flashhw::kFileStateOffset;
        if (state < offset || state >= uint64_t(offset) + length || state >= bytes.size()) {
            continue;
        }
        const uint8_t marked = uint8_t(bytes[state] & ~flashhw::kFileMarkedBit);
        if (marked != bytes[state]) {
            Chip().Program(uint32_t(state), &marked, 1);
            marks_.push_back(uint32_t(state));
        }
    }
}

void FlashFirmware::ServeFlash(uint8_t smi, const KvioRegisterSet* registers) {
    if (settings_.faults.serviceSilent || ChipOff() || registers == nullptr) {
        return;  // no handler answers: the parameter block stays as the caller left it
    }
    const uint64_t paramAddress = registers->value[flashhw::kRegBufferLow];
    romflash::FlashParamBlock param;
    memory_.Read(paramAddress, &param, sizeof param);
    FlashServiceCall call{smi, param.offset, param.length, param.protect, kStatusOk};
    const uint64_t end = uint64_t(param.offset) + param.length;
    const bool inside = end <= flashhw::kFlashSize && param.length <= flashhw::kFlashDataBufferSize;

    auto finish = [&](uint8_t status) {
        if (status != kStatusOk) {
            Chip().CountRefused();
        }
        call.status = status;
        param.status = status;
        memory_.Write(paramAddress + offsetof(romflash::FlashParamBlock, status), &param.status, 1);
        serviceLog_.push_back(call);
    };
    // Erases and writes that break the service's rules fail before they reach the chip.
    auto refusedByRules = [&] {
        const std::string broken = RuleBroken(smi, param.offset, param.length, param.protect);
        if (broken.empty()) {
            return false;
        }
        violations_.push_back(broken);
        finish(kStatusFailed);
        return true;
    };

    switch (smi) {
        case flashhw::kSmiFlashBegin:
            session_ = true;
            serviceLog_.push_back(call);  // begin and end touch no parameter
            return;
        case flashhw::kSmiFlashEnd:
            session_ = false;
            serviceLog_.push_back(call);
            CompareWrittenWithVerified();
            return;
        case flashhw::kSmiFlashRead: {
            char text[sizeof flashhw::kClearNvText];
            memory_.Read(param.dataBuffer, text, sizeof text);
            if (param.length == 0 && std::memcmp(text, flashhw::kClearNvText, sizeof text) == 0) {
                ++clearNvRequests_;  // the variable store is cleared at the next start
                finish(kStatusOk);
                return;
            }
            // Reads need no session, but a read that is not announced is not served.
            if (!commandPort_.TakeAnnouncement(smi) || !inside) {
                finish(kStatusFailed);
                return;
            }
            memory_.Write(param.dataBuffer, Chip().Bytes().data() + param.offset, param.length);
            finish(kStatusOk);
            return;
        }
        case flashhw::kSmiFlashErase: {
            // The chip erases whole 4 KB sectors, so the service takes only sector-aligned
            // ranges; anything else would wipe bytes the caller did not name.
            const bool aligned = param.offset % flashhw::kBlockSize == 0 &&
                                 param.length % flashhw::kBlockSize == 0 && param.length != 0;
            if (refusedByRules()) {
                return;
            }
            if (!inside || !aligned) {
                finish(kStatusFailed);
                return;
            }
            uint8_t status = kStatusOk;
            for (uint32_t at = param.offset; at < end; at += flashhw::kBlockSize) {
                if (Chip().EraseSector(at) != ChipStatus::Ok) {
                    status = kStatusFailed;
                }
            }
            finish(status);
            return;
        }
        case flashhw::kSmiFlashWrite: {
            if (refusedByRules()) {
                return;
            }
            if (!inside || param.length == 0) {
                finish(kStatusFailed);
                return;
            }
            std::vector<uint8_t> data(param.length);
            memory_.Read(param.dataBuffer, data.data(), data.size());
            const ChipStatus status = Chip().Program(param.offset, data.data(), param.length);
            if (status == ChipStatus::Ok) {
                MarkFirstFiles(param.offset, param.length);
            }
            finish(status == ChipStatus::Ok ? kStatusOk : kStatusFailed);
            return;
        }
        default:
            return;
    }
}

}  // namespace vboard
