// Windows side of the OS binding: kernel32's calls are the system's own (declared in os.h and
// bound through its import library); CPUID is the processor's instruction.
#include "platform/cpuid_instruction.h"
#include "platform/os.h"

void OsCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    ExecuteCpuid(leaf, subleaf, regs);
}
