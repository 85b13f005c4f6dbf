// Register map of the CPU regulator controller's settings: load-line calibration and the
// power-phase configuration (device 0x20 on the SMBus).
#pragma once
#include <cstdint>

namespace vrsetting {

constexpr uint8_t kController = 0x20;  // 7-bit address

constexpr uint8_t kCoreLoadLine1 = 0x0D;  // both hold the same code
constexpr uint8_t kCoreLoadLine2 = 0x0E;
constexpr uint8_t kGraphicsLoadLine = 0x2E;

// Load-line level index -> register code, for the core and the graphics rail.
constexpr uint8_t kLoadLineCodes[] = {0xEE, 0xCC, 0x99, 0x88, 0x66, 0x44, 0x22, 0x00};

// Power-phase configuration registers, in write order. A row writes `value` into the bits of
// `mask`; a mask of 0xFF writes the whole register without reading it.
constexpr uint8_t kPhaseMode1 = 0x1D;  // bit 5
constexpr uint8_t kPhaseMode2 = 0x1E;  // bit 4
constexpr uint8_t kPhase1 = 0x01;
constexpr uint8_t kPhase2 = 0x02;
constexpr uint8_t kPhase3 = 0x03;
constexpr uint8_t kPhase4 = 0x04;
constexpr uint8_t kPhase5 = 0x05;  // bits 6:4
constexpr uint8_t kPhase6 = 0x06;
constexpr uint8_t kPhase7 = 0x0B;
constexpr uint8_t kPhase8 = 0x0C;

constexpr uint8_t kPhaseMode1Bits = 1u << 5;
constexpr uint8_t kPhaseMode2Bits = 1u << 4;
constexpr uint8_t kPhase5Bits = 0x70;
constexpr uint8_t kWholeRegister = 0xFF;

}  // namespace vrsetting
