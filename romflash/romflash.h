// The exported surface of the firmware update library: five functions and the board identity
// data, all under their undecorated names. The flashing tool finds each by name.
#pragma once
#include <cstdint>

#include "platform/callconv.h"

// The library's own sources (ROMFLASH_BUILDING) define what it exports; a caller imports.
#ifndef ROMFLASH_API
#if defined(ROMFLASH_BUILDING)
#define ROMFLASH_API PLATFORM_EXPORT
#else
#define ROMFLASH_API PLATFORM_IMPORT
#endif
#endif

// Result codes at the library's boundary, with the text each leaves in FWXP_message. Codes
// marked "none" write no text: FWXP_message then still holds what an earlier stage left.
constexpr uint32_t FWXP_OK = 0;                             // the call's own success text
constexpr uint32_t FWXP_ERR_PROJECT = 0x80000001;           // none; project code not "K7Q21"
constexpr uint32_t FWXP_ERR_MODEL = 0x80000002;             // none; model text wrong
constexpr uint32_t FWXP_ERR_BRAND = 0x80000004;             // none; brand text wrong
constexpr uint32_t FWXP_ERR_RESERVED_BYTE = 0x80000005;     // none; identity byte 11 not 0
constexpr uint32_t FWXP_ERR_VOLUME_SIGNATURE = 0x80000009;  // none; partial update, no "_FVH"
constexpr uint32_t FWXP_ERR_NO_ID_BLOCK = 0x80000010;       // none; no identity block or window
constexpr uint32_t FWXP_ERR_FLASH_ACCESS = 0x80000020;      // "Driver shell error."
constexpr uint32_t FWXP_ERR_BUFFER_SIZE = 0x80000021;       // "Incorrect bios size in DMI."
constexpr uint32_t FWXP_ERR_CALLER_ID = 0x80000022;         // none; check refused the identifier
// A block still differed from the image after its retries (the write phase went on through its
// regions, left the main volume's signature blank and CMOS 0x6E at 0x5A):
// "BIOS update failed: flash verify error at 0x%08X. " with the first such block's offset.
constexpr uint32_t FWXP_ERR_VERIFY = 0x80000030;
constexpr uint32_t FWXP_ERR_NULL_POINTER = 0x80000031;  // none; an export got a null pointer
// "The file format is not correct. Ensure that the filename extension is .CAP."
constexpr uint32_t FWXP_ERR_CAPSULE_FORMAT = 0x80001000;
constexpr uint32_t FWXP_ERR_CAPSULE_LOAD = 0x80001001;  // "Failed to securely load BIOS."
// "Security verification failed." when the firmware refused the capsule; with the service
// unavailable the text stays "Image integrity check failed.".
constexpr uint32_t FWXP_ERR_SECURITY = 0x80001002;
// The update was handed a capsule other than the one the last successful check verified (its
// bytes as the check was handed them or as its SICF merge left them, and its image offset), or
// no check succeeded before it:
// "Image not checked, or changed since the check. Check it again before the update. "
constexpr uint32_t FWXP_ERR_NOT_CHECKED = 0x80001003;
// The flash holds a BSA_ block that the capsule's FV_US_MAIN cannot take (no block that fits,
// or one of another length), and the call would write FV_US_MAIN without 0x1000; nothing is
// written: "BSA_ block not kept: the flash's has N bytes, the capsule's M. " (or "... the
// capsule has none that fits FV_US_MAIN. ").
constexpr uint32_t FWXP_ERR_BSA_NOT_KEPT = 0x80001004;
// The capsule's SICF record cannot be merged with the board's records (no 16 KB work buffer,
// or the merged records exceed the 16 KB store), and 0x400 is not set; nothing is written:
// "SICF store not merged: no work buffer. " or "SICF store not merged: the records exceed
// 16 KB. ".
constexpr uint32_t FWXP_ERR_SICF_NOT_MERGED = 0x80001005;
constexpr uint32_t FWXP_PRECHECK_UNKNOWN_TYPE = 0xFFFFFFFF;

// update_flags bits.
constexpr uint32_t FWXP_FLAG_SKIP_IDENTITY = 0x8;
constexpr uint32_t FWXP_FLAG_RUNTIME = 0x10;
constexpr uint32_t FWXP_FLAG_PARTIAL = 0x100;
constexpr uint32_t FWXP_FLAG_FV_BACKUP = 0x400;
constexpr uint32_t FWXP_FLAG_CLEAR_NV = 0x800;
constexpr uint32_t FWXP_FLAG_NO_BSA = 0x1000;
constexpr uint32_t FWXP_FLAG_SKIP_SIGNATURE_CHECK = 0x2000;
constexpr uint32_t FWXP_FLAG_FTM_ACTIVE = 0x8000;
constexpr uint32_t FWXP_FLAG_CHECK_ONLY = 0x80000000;

constexpr uint32_t FWXP_MESSAGE_SIZE = 160;

extern "C" {
ROMFLASH_API uint32_t PLATFORM_CDECL FWXP_check_bios_sw_version(void);
ROMFLASH_API uint32_t PLATFORM_CDECL FWXP_check_bios_image(uint8_t* image, uintptr_t callback,
                                                           uint32_t flags);
ROMFLASH_API uint32_t PLATFORM_CDECL FWXP_update_bios_firmware(uint8_t* image, uintptr_t callback,
                                                               uint32_t flags);
ROMFLASH_API uint32_t PLATFORM_CDECL FWXP_get_bios_image(uint8_t* buffer, uint32_t* length);
ROMFLASH_API uint32_t PLATFORM_CDECL FWXP_platform_specific_update_pre_check(uint32_t type,
                                                                             uint32_t* result);

ROMFLASH_API extern char FWXP_mb[20];
ROMFLASH_API extern char FWXP_customer[8];
ROMFLASH_API extern char FWXP_major_version[4];
ROMFLASH_API extern char FWXP_minor_version[4];
ROMFLASH_API extern uint32_t FWXP_flash_size;
ROMFLASH_API extern char FWXP_date[12];
ROMFLASH_API extern uint32_t FWXP_caller_id;
ROMFLASH_API extern char FWXP_Model_String[20];
ROMFLASH_API extern uint32_t FWXP_systemflag;
ROMFLASH_API extern uint32_t FWXP_pmbase;
ROMFLASH_API extern uint32_t FWXP_A_S5_Pkg;
ROMFLASH_API extern uint32_t FWXP_logo;
ROMFLASH_API extern uint8_t FWXP_product;
ROMFLASH_API extern uint32_t FWXP_boot_block_version;
ROMFLASH_API extern uint32_t FWXP_hardware_compatible_version;
ROMFLASH_API extern uint32_t FWXP_block_count;
ROMFLASH_API extern char FWXP_message[FWXP_MESSAGE_SIZE];
}

// Function types for a caller that binds the library by name.
using FwxpSwVersionFn = uint32_t(PLATFORM_CDECL*)(void);
using FwxpImageFn = uint32_t(PLATFORM_CDECL*)(uint8_t*, uintptr_t, uint32_t);
using FwxpGetImageFn = uint32_t(PLATFORM_CDECL*)(uint8_t*, uint32_t*);
using FwxpPreCheckFn = uint32_t(PLATFORM_CDECL*)(uint32_t, uint32_t*);
