// The processor's CPUID instruction: the Windows binding answers CPUID with it, and the
// virtual board with it for a leaf that its profile leaves to the machine.
#pragma once
#include <cpuid.h>

#include <cstdint>

inline void ExecuteCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
    regs[0] = eax;
    regs[1] = ebx;
    regs[2] = ecx;
    regs[3] = edx;
}
