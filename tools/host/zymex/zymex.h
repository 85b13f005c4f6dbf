// ZYMEX: the host library the plug-in imports. Register keeps each callback triple, in the
// order received, for the program that loaded the plug-in; ZYMEX_Registrations hands them to
// that program. It holds no board and reaches no hardware. Only plain data crosses: the host
// may link another copy of the C++ runtime than this library.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/callconv.h"

#ifndef ZYMEX_API
#define ZYMEX_API PLATFORM_IMPORT
#endif

extern "C" {

// One registration. The callbacks take one pointer (to the host's 40-byte descriptor or
// 32-byte status record) and return nothing.
struct ZymexRegistration {
    void (*describe)(void*);
    void (*get)(void*);
    void (*set)(void*);
};

// The plug-in's import: keeps the triple and answers 1.
ZYMEX_API uint32_t PLATFORM_STDCALL Register(void* describe, void* get, void* set);
// Copies the first min(capacity, count) registrations into out (null with capacity 0: none)
// and returns the count.
ZYMEX_API uint32_t PLATFORM_CDECL ZYMEX_Registrations(ZymexRegistration* out, uint32_t capacity);

}  // extern "C"

namespace zymex {

// Every registration so far, in order.
inline std::vector<ZymexRegistration> Registrations() {
    std::vector<ZymexRegistration> all(ZYMEX_Registrations(nullptr, 0));
    // Registrations are only ever added: any that arrive between the two calls stay for the
    // next reader.
    ZYMEX_Registrations(all.data(), uint32_t(all.size()));
    return all;
}

}  // namespace zymex
