// The ACPI facts of this board's firmware: table signatures, the RSDT's entry array, the FACS
// global lock bits and the AML bytes of a named dword, as ACPI defines them.
#pragma once
#include <cstdint>

namespace vboard::acpi_hw {

// Four ASCII characters read as a little-endian 32-bit value.
constexpr uint32_t Signature(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kSigFadt = Signature("FACP");
constexpr uint32_t kSigDsdt = Signature("DSDT");
constexpr uint32_t kSigFacs = Signature("FACS");
constexpr uint32_t kSigRsdt = Signature("RSDT");
// GetSystemFirmwareTable's provider code for ACPI tables ('ACPI' as a multi-character value).
constexpr uint32_t kFirmwareTableProviderAcpi = 0x41435049;

constexpr uint32_t kTableHeaderLength = 36;
constexpr uint32_t kRsdtEntriesOffset = kTableHeaderLength;  // 32-bit table addresses follow

// FACS global lock word.
constexpr uint32_t kGlobalLockPending = 1u << 0;
constexpr uint32_t kGlobalLockOwned = 1u << 1;

// AML: NameOp, the 4-character name, DWordPrefix, then the 32-bit value.
constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint8_t kAmlDwordPrefix = 0x0C;

}  // namespace vboard::acpi_hw
