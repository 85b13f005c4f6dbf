#include "romflash/update_result.h"

#include <cstring>

#include "romflash/layout.h"
#include "romflash/romflash.h"

namespace romflash {

namespace {

uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One record of a SICF store at `offset`: its tag and whole size, or false when the walk ends
// here (end tag, or a record that does not fit inside the store).
bool next_record(const uint8_t* store, uint32_t offset, uint32_t* tag, uint32_t* size) {
    if (offset + kSicfRecordHeaderSize > kSicfStoreSize) {
        return false;
    }
    *tag = read32(store + offset);
    if (*tag == kSicfEndTag) {
        return false;
    }
    const uint64_t padded = (uint64_t(read32(store + offset + 4)) + 3) & ~uint64_t(3);
    const uint64_t total = kSicfRecordHeaderSize + padded;
    if (offset + total > kSicfStoreSize) {
        return false;
    }
    *size = uint32_t(total);
    return true;
}

bool same_name(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

}  // namespace

bool region_written(const char* name, uint32_t flags) {
    const bool partial = (flags & FWXP_FLAG_PARTIAL) != 0;
    if (same_name(name, "NVRAM") || same_name(name, "NVRAM_BACKUP")) {
        return !partial || (flags & FWXP_FLAG_CLEAR_NV) != 0;
    }
    if (same_name(name, "FV_US_MAIN")) {
        return !partial || (flags & FWXP_FLAG_NO_BSA) != 0;
    }
    if (same_name(name, "FV_BACKUP")) {
        return (flags & FWXP_FLAG_FV_BACKUP) != 0;
    }
    static const char* const kNeverWritten[] = {"ME", "FV_EVENT_LOG", "IGD"};
    for (const char* never : kNeverWritten) {
        if (same_name(name, never)) {
            return false;
        }
    }
    return !partial;
}

int64_t find_bsa_block(const uint8_t* region, uint32_t size) {
    for (uint32_t at = 0; at + kBsaHeaderSize <= size; ++at) {
        if (std::memcmp(region + at, kBsaMarker, sizeof kBsaMarker) == 0) {
            const uint64_t length = read32(region + at + sizeof kBsaMarker);
            return uint64_t(at) + kBsaHeaderSize + length <= size ? int64_t(at) : -1;
        }
    }
    return -1;
}

bool keep_bsa_data(const uint8_t* flash_region, uint8_t* image_region, uint32_t size) {
    const int64_t from = find_bsa_block(flash_region, size);
    const int64_t to = find_bsa_block(image_region, size);
    if (from < 0 || to < 0) {
        return false;
    }
    const uint32_t length = read32(flash_region + from + sizeof kBsaMarker);
    if (length != read32(image_region + to + sizeof kBsaMarker)) {
        return false;
    }
    std::memmove(image_region + to + kBsaHeaderSize, flash_region + from + kBsaHeaderSize, length);
    return true;
}

bool find_sicf_record(const uint8_t* store, uint32_t* offset, uint32_t* size) {
    uint32_t tag = 0;
    for (uint32_t at = kSicfStoreHeaderSize;
         at < kSicfStoreSize && next_record(store, at, &tag, size); at += *size) {
        if (tag == kSicfTag) {
            *offset = at;
            return true;
        }
    }
    return false;
}

bool merge_sicf_records(const uint8_t* flash_store, const uint8_t* image_store,
                        uint32_t sicf_offset, uint32_t sicf_size, uint8_t* work) {
    std::memset(work, 0xFF, kSicfStoreSize);
    std::memcpy(work, flash_store, kSicfStoreHeaderSize);
    uint32_t out = kSicfStoreHeaderSize;
    uint32_t tag = 0;
    uint32_t size = 0;
    for (uint32_t at = kSicfStoreHeaderSize;
         at < kSicfStoreSize && next_record(flash_store, at, &tag, &size); at += size) {
        if (tag == kSicfTag) {
            continue;
        }
        if (out + size > kSicfStoreSize) {
            return false;
        }
        std::memcpy(work + out, flash_store + at, size);
        out += size;
    }
    if (out + sicf_size > kSicfStoreSize) {
        return false;
    }
    std::memcpy(work + out, image_store + sicf_offset, sicf_size);
    return true;
}

}  // namespace romflash
