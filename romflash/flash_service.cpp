// Flash access through the firmware's flash service (SMIs 0x20-0x24): the window for reading,
// the data buffer and parameter block for the service, the step record for the tool's
// callback, and the region operations with skip, verify and retry.
#include <cstdio>
#include <cstring>

#include "platform/kvio.h"
#include "platform/os.h"
#include "platform/primitives.h"
#include "romflash/internal.h"
#include "romflash/romflash.h"

namespace romflash {

// While this is non-zero, flash_write puts kProtectedWrite in the protect word of the parameter
// block; otherwise that word is 0.
uint8_t protected_write = 0;

namespace {

constexpr uint32_t kWriteRetries = 20;
constexpr uint8_t kPostEraseFailed = 0xCC;
constexpr uint8_t kPostWriteFailed = 0xDD;
// Erase and write start from a failed status: only the service's answer reports success.
constexpr uint8_t kStatusUnanswered = 1;
// What a valid volume header holds: the fixed header with at least a one-run block map and its
// terminator, and an extension header of at least its name GUID and size.
constexpr uint32_t kMinVolumeHeaderLength = 72;
constexpr uint32_t kMinExtHeaderSize = 20;
// First blocks of volumes whose header bytes still wait for their compare: one per region.
constexpr size_t kMaxSkippedHeaders = 16;

// The physical addresses go to the firmware, while the mapped pointers are the library's own view
// of the same buffers. Each mapping or allocation keeps its own handle, and close_flash_access
// tells from the null and zero defaults what there is to release.
struct FlashAccess {
    const uint8_t* window = nullptr;
    uintptr_t window_handle = 0;
    uint32_t data_physical = 0;
    uint32_t param_physical = 0;
    uint8_t* data = nullptr;
    FlashParamBlock* param = nullptr;
    uintptr_t data_handle = 0;
    uintptr_t param_handle = 0;
    uintptr_t data_allocation = 0;
    uintptr_t param_allocation = 0;
    bool allocated = false;
};
FlashAccess g_access;
// Fields a step does not set keep their last values, so an erase notification still carries the
// checksum of the previous write.
FlashStepRecord g_step{};

// A flag of its own is needed because 0 is also a possible failing offset.
bool g_verify_failed = false;
uint32_t g_first_failure = 0;

struct SkippedHeader {
    uint32_t offset;
    const uint8_t* source;
    uint32_t length;
    uint32_t skipped;  // leading bytes the first compare left out
};
SkippedHeader g_skipped[kMaxSkippedHeaders];
size_t g_skipped_count = 0;

void call_service(uint8_t smi) {
    raise_register_smi(smi, kRegBufferLow, g_access.param_physical);
}

void fill_param(uint32_t protect, uint32_t offset, uint32_t length) {
    g_access.param->dataBuffer = g_access.data_physical;
    g_access.param->protect = protect;
    g_access.param->offset = offset;
    g_access.param->length = length;
}

// The sum wraps at 32 bits, and up to three bytes after the last full dword are left out. Dwords 1
// and 2 give 3, returned as 0xFFFFFFFC.
uint32_t inverted_sum(const uint8_t* data, uint32_t length) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 4 <= length; i += 4) {
        uint32_t word;
        std::memcpy(&word, data + i, sizeof word);
        sum += word;
    }
    return ~sum;
}

// Bytes at the start of a volume's first block that the first verify leaves out: the header,
// its extension and the first file header, which the firmware may mark in place. Only a header
// that describes itself validly is left out: at least the fixed header's length, an extension
// header at or after its end, of at least its minimal size and ending inside the block, and all
// of it within one block. Any other block is verified whole at once.
uint32_t verify_skip(const uint8_t* source, uint32_t n) {
    if (n < kVolumeExtHeaderOffset + 2 ||
        std::memcmp(source + kVolumeSignatureOffset, kVolumeSignature, 4) != 0) {
        return 0;
    }
    uint16_t header_length;
    uint16_t ext_offset;
    std::memcpy(&header_length, source + kVolumeHeaderLengthOffset, 2);
    std::memcpy(&ext_offset, source + kVolumeExtHeaderOffset, 2);
    if (header_length < kMinVolumeHeaderLength || ext_offset == 0 || ext_offset < header_length ||
        uint64_t(ext_offset) + kExtHeaderSizeOffset + 4 > n) {
        return 0;
    }
    uint32_t ext_size;
    std::memcpy(&ext_size, source + ext_offset + kExtHeaderSizeOffset, 4);
    if (ext_size < kMinExtHeaderSize || uint64_t(ext_offset) + ext_size > n) {
        return 0;
    }
    const uint64_t skip = uint64_t(header_length) + ext_size + kVolumeVerifySkipExtra;
    return skip <= kBlockSize && skip <= n ? uint32_t(skip) : 0;
}

// Sends one line to the debugger output, as the system's other trace lines go.
void trace_tolerated(uint32_t offset, uint8_t read, uint8_t wanted) {
    char line[112];
    std::snprintf(line, sizeof line,
                  "romflash: flash byte 0x%08X reads 0x%02X, image 0x%02X: marked in place by the "
                  "firmware, accepted\n",
                  offset, read, wanted);
    OutputDebugStringA(line);
}

// The final compare of a block whose header bytes the first verify left out. Behind them every
// byte must equal the image. In them the firmware may have marked a header in place, which
// without an erase can only clear bits: a byte may lack bits the image sets, never hold one the
// image clears. Each byte so accepted is traced.
bool verify_skipped_block(const SkippedHeader& h) {
    const uint8_t* flash = g_access.window + h.offset;
    if (std::memcmp(flash + h.skipped, h.source + h.skipped, h.length - h.skipped) != 0) {
        return false;
    }
    for (uint32_t i = 0; i < h.skipped; ++i) {
        if ((flash[i] & ~h.source[i] & 0xFF) != 0) {
            return false;
        }
    }
    for (uint32_t i = 0; i < h.skipped; ++i) {
        if (flash[i] != h.source[i]) {
            trace_tolerated(h.offset + i, flash[i], h.source[i]);
        }
    }
    return true;
}

}  // namespace

void write_post_code(uint8_t code) {
    SetPortVal(kPostCodePort, code, 1);
}

// The index port selects the CMOS byte that the data port then writes, so the order matters.
void write_cmos(uint8_t index, uint8_t value) {
    SetPortVal(kCmosIndexPort, index, 1);
    SetPortVal(kCmosDataPort, value, 1);
}

// The state is reset without releasing anything, so an earlier opening must be closed first. The
// message is set up front to cover each failure return, and it stays after a success until another
// one replaces it.
uint32_t open_flash_access() {
    set_message("Driver shell error.");
    g_access = FlashAccess{};
    g_access.window = static_cast<const uint8_t*>(
        MapPhysical(kFlashWindowBase, kFlashSize, &g_access.window_handle));
    if (g_access.window == nullptr || !setup_secure_flash_buffers()) {
        close_flash_access();
        return FWXP_ERR_FLASH_ACCESS;
    }
    if (const FlashBufferRecord* record = flash_buffer_record()) {
        g_access.data_physical = record->dataBuffer;
        g_access.param_physical = record->paramBlock;
    } else {
        // Set before allocating, so that a close after one failed allocation still frees the
        // other. Buffers from the firmware's record leave it false and are never freed.
        g_access.allocated = true;
        g_access.data_physical =
            uint32_t(AllocatePhysMemory(kFlashDataBufferSize, &g_access.data_allocation));
        g_access.param_physical =
            uint32_t(AllocatePhysMemory(sizeof(FlashParamBlock), &g_access.param_allocation));
    }
    if (g_access.data_physical == 0 || g_access.param_physical == 0) {
        close_flash_access();
        return FWXP_ERR_FLASH_ACCESS;
    }
    g_access.data = static_cast<uint8_t*>(
        MapPhysical(g_access.data_physical, kFlashDataBufferSize, &g_access.data_handle));
    g_access.param = static_cast<FlashParamBlock*>(
        MapPhysical(g_access.param_physical, sizeof(FlashParamBlock), &g_access.param_handle));
    if (g_access.data == nullptr || g_access.param == nullptr) {
        close_flash_access();
        return FWXP_ERR_FLASH_ACCESS;
    }
    return FWXP_OK;
}

// Releases what the opening got, also after a failed opening.
void close_flash_access() {
    if (g_access.window != nullptr) {
        UnmapPhysical(g_access.window_handle, const_cast<uint8_t*>(g_access.window));
    }
    if (g_access.data != nullptr) {
        UnmapPhysical(g_access.data_handle, g_access.data);
    }
    if (g_access.param != nullptr) {
        UnmapPhysical(g_access.param_handle, g_access.param);
    }
    if (g_access.allocated) {
        if (g_access.data_physical != 0) {
            FreePhysMemory(g_access.data_allocation);
        }
        if (g_access.param_physical != 0) {
            FreePhysMemory(g_access.param_allocation);
        }
    }
    // Clearing the state makes a second close harmless and turns flash_window() and flash_data()
    // null.
    g_access = FlashAccess{};
}

const uint8_t* flash_window() {
    return g_access.window;
}

uint8_t* flash_data() {
    return g_access.data;
}

// Without a callback this does nothing. The copy takes its size from KvioStepRecord, whose byte
// array must therefore not be larger than FlashStepRecord.
void notify_step() {
    if (stored_callback != 0) {
        KvioStepRecord record;
        std::memcpy(record.bytes, &g_step, sizeof record.bytes);
        SEG32_CALLBACK(stored_callback, record);
    }
}

void flash_begin() {
    if (check_only()) {
        return;
    }
    g_step.command = kSmiFlashBegin;
    call_service(kSmiFlashBegin);
    // The erase and write steps do not set this field themselves; their notifications rely on the
    // value left here.
    g_step.dataBuffer = g_access.data_physical;
    notify_step();
}

// This runs in a check as well. The buffer is zeroed first so that data from an earlier step
// cannot pass for the result, and the length must fit the data buffer, as it is not clamped here.
void flash_read(uint32_t offset, uint32_t length) {
    std::memset(g_access.data, 0, length);
    fill_param(0, offset, length);
    g_step.offset = offset;
    g_step.length = length;
    g_step.command = kSmiFlashRead;
    notify_step();
    SetPortVal(kFlashCommandPort, kSmiFlashRead, 1);
    call_service(kSmiFlashRead);
}

// Uses the read SMI with zero offset and length, and the text in the data buffer marks the
// request. Whatever the buffer held before is overwritten, and the callback is not told.
void clear_nv_request() {
    std::memcpy(g_access.data, kClearNvText, sizeof kClearNvText);
    fill_param(0, 0, 0);
    call_service(kSmiFlashRead);
}

void flash_erase(uint32_t offset, uint32_t length) {
    if (check_only()) {
        return;
    }
    // Noted before the SMI, so the remembered identity block counts as overwritten even if the
    // erase fails or is cut short.
    note_flash_change(offset, length);
    fill_param(0, offset, length);
    g_access.param->status = kStatusUnanswered;
    g_step.offset = offset;
    g_step.length = length;
    g_step.command = kSmiFlashErase;
    notify_step();
    SetPortVal(kFlashCommandPort, kSmiFlashErase, 1);
    call_service(kSmiFlashErase);
    // A failure shows only as a POST code; write_blocks learns the outcome by comparing the flash
    // window.
    if (g_access.param->status != 0) {
        write_post_code(kPostEraseFailed);
    }
}

// A check adds one to the block count per call, whatever the length, and an update takes one off.
// Bytes beyond the data buffer's size are not written, so longer data must be split by the caller,
// as write_blocks does.
void flash_write(uint32_t offset, uint32_t length, const uint8_t* source) {
    if (check_only()) {
        ++FWXP_block_count;
        return;
    }
    --FWXP_block_count;
    const uint32_t n = length < kFlashDataBufferSize ? length : kFlashDataBufferSize;
    std::memcpy(g_access.data, source, n);
    note_flash_change(offset, n);
    fill_param(protected_write != 0 ? kProtectedWrite : 0, offset, n);
    g_access.param->status = kStatusUnanswered;
    g_step.offset = offset;
    g_step.length = n;
    g_step.checksum = inverted_sum(source, n);
    g_step.command = kSmiFlashWrite;
    notify_step();
    SetPortVal(kFlashCommandPort, kSmiFlashWrite, 1);
    call_service(kSmiFlashWrite);
    if (g_access.param->status != 0) {
        write_post_code(kPostWriteFailed);
    }
}

void flash_end() {
    // This comes before the check-only return, so a check writes the CMOS byte too.
    write_cmos(kCmosFlashEnd, 0);
    if (check_only()) {
        return;
    }
    g_step.command = kSmiFlashEnd;
    g_step.dataBuffer = g_access.data_physical;
    notify_step();
    call_service(kSmiFlashEnd);
}

// Erases block by block with a shorter last step if needed. It neither verifies nor changes the
// block count.
void erase_range(uint32_t offset, uint32_t length) {
    while (length > 0) {
        const uint32_t n = length < kBlockSize ? length : kBlockSize;
        flash_erase(offset, n);
        offset += n;
        length -= n;
    }
}

void count_blocks(uint32_t length) {
    FWXP_block_count += length / kBlockSize + (length % kBlockSize != 0 ? 1 : 0);
}

// Reports an unchanged region as if its blocks had been written, then notifies once more. With 10
// blocks left and a region of two, the callback runs at 10, 9 and 8.
void skip_blocks(uint32_t length) {
    const uint32_t target =
        FWXP_block_count - (length / kBlockSize + (length % kBlockSize != 0 ? 1 : 0));
    while (FWXP_block_count > target) {
        notify_step();
        --FWXP_block_count;
    }
    notify_step();
}

void write_blocks(uint32_t offset, const uint8_t* source, uint32_t length) {
    if (check_only()) {
        count_blocks(length);
        return;
    }
    for (uint32_t done = 0; done < length;) {
        const uint32_t remaining = length - done;
        const uint32_t n = remaining < kBlockSize ? remaining : kBlockSize;
        const uint32_t at = offset + done;
        const uint8_t* block = source + done;
        const uint32_t skip = done == 0 ? verify_skip(block, n) : 0;
        uint32_t retries = kWriteRetries;
        for (;;) {
            if (remaining > kBlockSize && std::memcmp(g_access.window + at, block, n) == 0) {
                --FWXP_block_count;
                notify_step();
                break;
            }
            flash_erase(at, n);
            flash_write(at, n, block);
            const bool equal =
                std::memcmp(g_access.window + at + skip, block + skip, n - skip) == 0;
            if (equal) {
                if (skip != 0 && g_skipped_count < kMaxSkippedHeaders) {
                    g_skipped[g_skipped_count++] = {at, block, n, skip};
                } else if (skip != 0) {
                    note_verify_failure(at);  // no room to compare the header later
                }
                break;
            }
            if (retries == 0) {
                note_verify_failure(at);
                break;
            }
            --retries;
            ++FWXP_block_count;
        }
        done += n;
    }
}

// Image and flash use the same region offset. An unknown name is ignored without an error and adds
// nothing to the count.
void write_region(const uint8_t* image, const char* name) {
    const FlashRegion* region = find_region(name);
    if (region == nullptr) {
        return;
    }
    if (check_only()) {
        // The whole region is counted without comparing it, since the update takes the same number
        // off whether it writes or skips.
        count_blocks(region->size);
        return;
    }
    if (std::memcmp(image + region->offset, g_access.window + region->offset, region->size) != 0) {
        write_blocks(region->offset, image + region->offset, region->size);
    } else {
        skip_blocks(region->size);
    }
}

void reset_verify_failures() {
    g_verify_failed = false;
    g_first_failure = 0;
    g_skipped_count = 0;
}

void verify_skipped_headers() {
    for (size_t i = 0; i < g_skipped_count; ++i) {
        if (!verify_skipped_block(g_skipped[i])) {
            note_verify_failure(g_skipped[i].offset);
        }
    }
    g_skipped_count = 0;
}

// Later failures leave the first offset in place.
void note_verify_failure(uint32_t offset) {
    if (!g_verify_failed) {
        g_verify_failed = true;
        g_first_failure = offset;
    }
}

bool verify_failed() {
    return g_verify_failed;
}

// Also returns 0 when nothing failed, so ask verify_failed() first.
uint32_t first_verify_failure() {
    return g_first_failure;
}

}  // namespace romflash
