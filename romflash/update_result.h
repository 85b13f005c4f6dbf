// What an update leaves in the flash besides the capsule's bytes: the regions its flags write,
// and the board data it keeps from the flash (the BSA_ block, the SICF store's board records).
// Pure routines over two images, used by the write phase and by the tool's verify.
#pragma once
#include <cstdint>

namespace romflash {

// Whether an update with `flags` writes the named region from the image (whole, or the SICF
// store inside FV_BACKUP apart: see merge_sicf_records).
bool region_written(const char* name, uint32_t flags);

// Offset of the first BSA_ block in a region when its marker, length and data lie inside the
// region, else -1.
int64_t find_bsa_block(const uint8_t* region, uint32_t size);
// Copies the BSA_ data of `flash_region` over the image's block when both regions (FV_US_MAIN)
// hold one and their lengths agree (then true); otherwise the image keeps its own block.
bool keep_bsa_data(const uint8_t* flash_region, uint8_t* image_region, uint32_t size);

// The first record tagged "SICF" of a 16 KB store: its offset and whole size (header and padded
// data). False when the store holds none.
bool find_sicf_record(const uint8_t* store, uint32_t* offset, uint32_t* size);
// Fills `work` (16 KB) with the flash store's header and every record but "SICF", in order,
// followed by the image store's record at `sicf_offset`. False when they exceed 16 KB.
bool merge_sicf_records(const uint8_t* flash_store, const uint8_t* image_store,
                        uint32_t sicf_offset, uint32_t sicf_size, uint8_t* work);

}  // namespace romflash
