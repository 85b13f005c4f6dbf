// Register map of the processor's overclocking mailbox (MSR 0x150): fields of the register,
// command codes, domains and the packing of the data words.
#pragma once
#include <cstdint>

namespace ocmailbox {

constexpr uint32_t kMsr = 0x150;

// The high half of the register is the command word.
constexpr uint32_t kCommandShift = 0;  // within the command word
constexpr uint32_t kParam1Shift = 8;
constexpr uint32_t kParam2Shift = 16;
constexpr uint32_t kFieldMask = 0xFF;
constexpr uint32_t kRunBusy = 1u << 31;  // bit 63 of the register

constexpr uint32_t kKindOverclocking = 2;  // the only mailbox kind served

constexpr uint8_t kCmdGetOcCaps = 0x01;
constexpr uint8_t kCmdGetVfItem = 0x10;
constexpr uint8_t kCmdSetVfItem = 0x11;
constexpr uint8_t kCmdGetFivrConfig = 0x14;
constexpr uint8_t kCmdSetFivrConfig = 0x15;
constexpr uint8_t kCmdAvxRatioOffset = 0x1A;

constexpr uint8_t kDomainCore = 0;
constexpr uint8_t kDomainGraphics = 1;
constexpr uint8_t kDomainRing = 2;
constexpr uint8_t kDomainSystemAgent = 4;
constexpr uint8_t kDomainL2 = 5;

// Capabilities data word.
constexpr uint32_t kCapsRatioLimitMask = 0xFF;
constexpr uint32_t kCapsRatioAdjustable = 1u << 8;
constexpr uint32_t kCapsOverrideAllowed = 1u << 9;
constexpr uint32_t kCapsOffsetAllowed = 1u << 10;

// Voltage/frequency data word.
constexpr uint32_t kVfRatioMask = 0xFF;
constexpr uint32_t kVfTargetShift = 8;
constexpr uint32_t kVfTargetMask = 0xFFF;
constexpr uint32_t kVfModeBit = 1u << 20;
constexpr uint32_t kVfOffsetShift = 21;
constexpr uint32_t kVfOffsetMask = 0x7FF;
constexpr uint32_t kVfOffsetSignBit = 1u << 10;  // within the 11-bit field

// FIVR configuration data word.
constexpr uint32_t kFivrFlagBit2 = 1u << 2;
constexpr uint32_t kFivrFlagBit3 = 1u << 3;

// AVX ratio offset: bits 5-9 of the data word of command 0x1A.
constexpr uint32_t kAvxOffsetShift = 5;
constexpr uint32_t kAvxOffsetMask = 0x1F;

// Waits.
constexpr uint16_t kIdlePolls = 1000;  // one DelayMs(1) each
constexpr uint32_t kReadBackDelayMs = 10;

// Transport status.
constexpr uint32_t kOk = 0;
constexpr uint32_t kWrongKind = 1;
constexpr uint32_t kInconsistentReadBack = 0x80000002;
constexpr uint32_t kBusy = 0x80000012;

// Voltage units: 1/1024 V; conversions clamp to what the fields hold.
constexpr uint32_t kUnitsPerVolt = 1024;
constexpr uint32_t kMillivoltsPerVolt = 1000;
constexpr uint16_t kMaxTargetMv = 4095;
constexpr uint16_t kMaxOffsetMv = 1000;

constexpr uint32_t CommandWord(uint8_t command, uint8_t param1 = 0, uint8_t param2 = 0) {
    return uint32_t(command) << kCommandShift | uint32_t(param1) << kParam1Shift |
           uint32_t(param2) << kParam2Shift;
}

}  // namespace ocmailbox
