// State and routines shared by the parts of the update library. All state is static and lives
// for the process; one call runs at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "romflash/layout.h"

namespace romflash {

extern uint32_t update_flags;
extern uintptr_t stored_callback;

void set_message(const char* text);
bool check_only();

// Identity block (exports.cpp).
int64_t find_bios_id_block(const uint8_t* window, uint32_t length);
uint32_t read_bios_id_block(uint8_t* destination);
// The identity checks the library applies to the running flash's block: 0 or the first code.
uint32_t check_identity(const uint8_t* block);
// The library's own erases and programs report here, so that an identity block they destroyed
// can be taken from the first successful read of this process (exports.cpp).
void note_flash_change(uint32_t offset, uint32_t length);
// The identity lookup and checks over what the flash holds after this update: the regions the
// flags write from the image, every other region from the flash (identity_after_update.cpp).
uint32_t check_identity_after_update(const uint8_t* image);

// The capsule the last successful check left (check_binding.cpp).
void forget_checked_capsule();
// The check notes the SICF store as it was handed in, before its write phase merges it.
void note_store_before_merge(const uint8_t* capsule);
void remember_checked_capsule(const uint8_t* capsule);
bool matches_checked_capsule(const uint8_t* capsule);
bool caller_in_group1();  // group 1 and not 0x0101
bool caller_accepted_for_check();

// Region table.
const FlashRegion* find_region(const char* name);

// DSDT name records and the secure-flash service (capsule.cpp).
// A record found by its DSDT name, with the mappings its lookup made.
struct NameRecord {
    void* record = nullptr;
    void* header = nullptr;
    void* dsdt = nullptr;
    uintptr_t record_handle = 0;
    uintptr_t header_handle = 0;
    uintptr_t dsdt_handle = 0;
};
bool find_acpi_name_record(const char name[5], uint32_t size, NameRecord* found);
void release_name_record(NameRecord* found);
bool setup_secure_flash_buffers();
const FlashBufferRecord* flash_buffer_record();
bool query_secure_flash();
bool load_capsule(const uint8_t* capsule, uint32_t size);
bool verify_capsule(uint32_t flags, uint32_t size);
struct Validation {
    uint32_t result;
    bool write_phase;
    uint8_t* rom_image;
};
Validation validate_capsule(uint8_t* capsule);
bool check_volume_signatures();

// Flash access and its operations (flash_service.cpp).
uint32_t open_flash_access();
void close_flash_access();
const uint8_t* flash_window();
uint8_t* flash_data();
void flash_begin();
void flash_read(uint32_t offset, uint32_t length);
void clear_nv_request();
void flash_erase(uint32_t offset, uint32_t length);
void flash_write(uint32_t offset, uint32_t length, const uint8_t* source);
void flash_end();
void notify_step();
void erase_range(uint32_t offset, uint32_t length);
void write_blocks(uint32_t offset, const uint8_t* source, uint32_t length);
void write_region(const uint8_t* image, const char* name);
void count_blocks(uint32_t length);
void skip_blocks(uint32_t length);
void write_post_code(uint8_t code);
void write_cmos(uint8_t index, uint8_t value);
extern uint8_t protected_write;
// Blocks that stayed different after their retries, since the write phase began.
void reset_verify_failures();
void note_verify_failure(uint32_t offset);
bool verify_failed();
uint32_t first_verify_failure();
// Compares the volume header bytes that the first verify of a block left out, once the blocks'
// final contents are in place; a difference counts as a verify failure.
void verify_skipped_headers();

// Write phase (write_phase.cpp).
uint32_t run_write_phase(uint8_t* image);

// Variable service (variable_service.cpp).
bool open_variable_service();
void close_variable_service();
uint64_t get_firmware_variable_smi(const uint16_t* name, const Guid* guid, uint32_t* attributes,
                                   uintptr_t* size, void* data);
// What the variable calls return when no handler answered the SMI.
constexpr uint64_t kVariableNotHandled = 0xFFFFFFFFFFFFFFFFull;
uint64_t set_firmware_variable_smi(const uint16_t* name, const Guid* guid, uint32_t attributes,
                                   uintptr_t size, const void* data);

// Raise a software SMI on the command port with a buffer's physical address in the registers:
// low and high halves for the secure-flash calls, one 32-bit value for the others.
void raise_buffer_smi(uint8_t smi, uint64_t address);
void raise_register_smi(uint8_t smi, size_t register_index, uint32_t address);

}  // namespace romflash
