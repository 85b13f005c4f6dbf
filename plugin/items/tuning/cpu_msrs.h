// Processor MSRs and CPUID fields that the tuning items read and write.
#pragma once
#include <cstdint>

namespace cpumsr {

constexpr uint32_t kPlatformInfo = 0xCE;
constexpr uint32_t kMaxNonTurboRatioShift = 8;  // bits 8-15
constexpr uint64_t kProgrammableRatioLimits = 1ull << 28;

constexpr uint32_t kFlexRatio = 0x194;
constexpr uint32_t kFlexRatioShift = 8;  // bits 8-15
constexpr uint32_t kUnlockShift = 17;    // bits 17-19
constexpr uint32_t kUnlockMask = 0x7;
constexpr uint32_t kUnlocked = 7;  // the mailbox's ratio limit tops the range

constexpr uint32_t kMiscEnable = 0x1A0;
constexpr uint64_t kTurboDisabled = 1ull << 38;

constexpr uint32_t kTurboRatioLimit = 0x1AD;       // performance cores, one byte per slot
constexpr uint32_t kTurboRatioLimitCores = 0x650;  // efficient cores, one byte per slot

constexpr uint32_t kRingRatioLimit = 0x620;
constexpr uint64_t kRingMaxShift = 0;  // bits 0-6
constexpr uint64_t kRingMinShift = 8;  // bits 8-14
constexpr uint64_t kRingRatioMask = 0x7F;

constexpr uint32_t kCpuidPowerLeaf = 6;
constexpr uint32_t kCpuidTurboAvailable = 1u << 1;  // EAX

constexpr uint32_t kSlots = 8;

constexpr uint8_t Byte(uint64_t value, uint32_t index) {
    return uint8_t(value >> (8 * index));
}
constexpr uint64_t WithByte(uint64_t value, uint32_t index, uint8_t byte) {
    return (value & ~(0xFFull << (8 * index))) | uint64_t(byte) << (8 * index);
}
constexpr uint32_t UnlockField(uint64_t flexRatio) {
    return uint32_t(flexRatio >> kUnlockShift) & kUnlockMask;
}

}  // namespace cpumsr
