// The scaled number of a descriptor's minimum: signed power of ten in bits 31-24, signed
// 24-bit mantissa in bits 23-0, both two's complement.
#pragma once
#include <cstdint>

struct ScaledNumber {
    int32_t mantissa;
    int32_t exponent;
};

constexpr ScaledNumber DecodeScaled(uint32_t word) {
    int32_t mantissa = int32_t(word & 0x00FFFFFF);
    if (mantissa & 0x00800000) {
        mantissa -= 0x01000000;
    }
    return {mantissa, int32_t(int8_t(uint8_t(word >> 24)))};
}

constexpr uint32_t EncodeScaled(int32_t mantissa, int32_t exponent) {
    return uint32_t(uint8_t(int8_t(exponent))) << 24 | (uint32_t(mantissa) & 0x00FFFFFF);
}

static_assert(DecodeScaled(0xFE0186A0).mantissa == 100000 &&
              DecodeScaled(0xFE0186A0).exponent == -2);
static_assert(DecodeScaled(0x00FFFD85).mantissa == -635 && DecodeScaled(0x00FFFD85).exponent == 0);
static_assert(DecodeScaled(0xFF000000).mantissa == 0 && DecodeScaled(0xFF000000).exponent == -1);
static_assert(EncodeScaled(40000, -1) == 0xFF009C40);
