// The firmware's flash service, SMIs 0x20-0x24: begin, read, erase, write and end over the
// 17-byte parameter block whose address arrives in register value 1.
#include <cstring>

#include "romflash/flash_records.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_firmware.h"

namespace vboard {

namespace {
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusFailed = 1;
}  // namespace

void FlashFirmware::ServeFlash(uint8_t smi, const KvioRegisterSet* registers) {
    if (settings_.faults.serviceSilent || chip_->PoweredOff() || registers == nullptr) {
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
            chip_->CountRefused();
        }
        call.status = status;
        param.status = status;
        memory_.Write(paramAddress + offsetof(romflash::FlashParamBlock, status), &param.status, 1);
        serviceLog_.push_back(call);
    };

    switch (smi) {
        case flashhw::kSmiFlashBegin:
        case flashhw::kSmiFlashEnd:
            serviceLog_.push_back(call);  // begin and end touch no parameter
            return;
        case flashhw::kSmiFlashRead: {
            char text[sizeof flashhw::kClearNvText];
            memory_.Read(param.dataBuffer, text, sizeof text);
            if (param.length == 0 && std::memcmp(text, flashhw::kClearNvText, sizeof text) == 0) {
                ++clearNvRequests_;  // the variable store is cleared at the next start
                finish(kStatusOk);
                return;
            }
            if (!inside) {
                finish(kStatusFailed);
                return;
            }
            memory_.Write(param.dataBuffer, chip_->Bytes().data() + param.offset, param.length);
            finish(kStatusOk);
            return;
        }
        case flashhw::kSmiFlashErase: {
            // The chip erases whole 4 KB sectors, so the service takes only sector-aligned
            // ranges; anything else would wipe bytes the caller did not name.
            const bool aligned = param.offset % flashhw::kBlockSize == 0 &&
                                 param.length % flashhw::kBlockSize == 0 && param.length != 0;
            if (!inside || !aligned) {
                finish(kStatusFailed);
                return;
            }
            uint8_t status = kStatusOk;
            for (uint32_t at = param.offset; at < end; at += flashhw::kBlockSize) {
                if (chip_->EraseSector(at) != ChipStatus::Ok) {
                    status = kStatusFailed;
                }
            }
            finish(status);
            return;
        }
        case flashhw::kSmiFlashWrite: {
            if (!inside || param.length == 0) {
                finish(kStatusFailed);
                return;
            }
            std::vector<uint8_t> data(param.length);
            memory_.Read(param.dataBuffer, data.data(), data.size());
            finish(chip_->Program(param.offset, data.data(), param.length) == ChipStatus::Ok
                       ? kStatusOk
                       : kStatusFailed);
            return;
        }
        default:
            return;
    }
}

}  // namespace vboard
