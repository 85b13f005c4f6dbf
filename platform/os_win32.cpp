// Windows side of the OS binding: kernel32's calls are the system's own (declared in os.h and
// bound through its import library); CPUID is the processor's instruction.
#include <cpuid.h>

#include "platform/os.h"

void OsCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
    regs[0] = eax;
    regs[1] = ebx;
    regs[2] = ecx;
    regs[3] = edx;
}
