// UTF-16 variable names as constant data, written as ordinary string literals.
#pragma once
#include <cstddef>
#include <cstdint>

template <size_t N>
struct WideName {
    uint16_t text[N];
    constexpr WideName(const char (&ascii)[N]) : text{} {
        for (size_t i = 0; i < N; ++i) {
            text[i] = uint16_t(uint8_t(ascii[i]));
        }
    }
};
