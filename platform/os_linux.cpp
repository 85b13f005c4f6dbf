// Linux side of the OS binding: kernel32's calls come from the kernel32 stand-in, and CPUID is
// answered by the virtual board so no result depends on the machine that runs the tests.
#include "platform/os.h"

extern "C" PLATFORM_IMPORT void PLATFORM_STDCALL BoardCpuid(uint32_t leaf, uint32_t subleaf,
                                                            uint32_t regs[4]);

void OsCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    BoardCpuid(leaf, subleaf, regs);
}
