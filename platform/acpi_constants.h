// The ACPI facts the product relies on: table signatures, where the RSDP is searched, the
// global lock word's bits, the PM1 event block bits it signals through, and AML bytes.
#pragma once
#include <cstdint>

#include "platform/acpi_layout.h"

namespace acpi {

constexpr uint32_t Signature(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kSigFadt = Signature("FACP");
constexpr uint32_t kSigDsdt = Signature("DSDT");
constexpr uint32_t kSigFacs = Signature("FACS");
constexpr uint32_t kSigRsdt = Signature("RSDT");
constexpr uint32_t kFirmwareTableProviderAcpi = 0x41435049;  // 'ACPI'

// The RSDP lies on a 16-byte boundary somewhere in the BIOS area.
constexpr uint32_t kRsdpSearchBase = 0xE0000;
constexpr uint32_t kRsdpSearchLength = 0x20000;

constexpr uint32_t kRsdtEntriesOffset = sizeof(TableHeader);
constexpr uint32_t kRsdtMaxEntries = 256;
constexpr uint32_t kRsdtMapLength = kRsdtEntriesOffset + 4 * kRsdtMaxEntries;  // 1060

// FACS global lock word.
constexpr uint32_t kGlobalLockPending = 1u << 0;
constexpr uint32_t kGlobalLockOwned = 1u << 1;

// PM1 event block: PM1_STS in the low 16 bits of the dword, PM1_EN in the high 16.
constexpr uint32_t kPm1EnGlobalLockEnable = 1u << 21;  // GBL_EN as seen in the dword read
constexpr uint32_t kPm1EnableByteOffset = 2;           // PM1_EN low byte
constexpr uint8_t kPm1EnGblEnBit = 1u << 5;            // GBL_EN within that byte
constexpr uint8_t kPm1StsGblStsBit = 1u << 5;          // GBL_STS, write 1 to clear
constexpr uint32_t kGlobalReleaseOffset = 0x30;        // board register that signals a release
constexpr uint8_t kGlobalReleaseBit = 1u << 7;

// AML: NameOp, the 4-character name, DWordPrefix, then the 32-bit value.
constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint8_t kAmlDwordPrefix = 0x0C;

}  // namespace acpi
