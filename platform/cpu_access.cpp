// MSR access over KVIO and CPUID through the OS binding.
#include "platform/kvio.h"
#include "platform/os.h"
#include "platform/primitives.h"

bool ReadMsr(uint32_t index, uint64_t* result) {
    return KVIO_ReadMSR(index, result) != 0;
}

bool WriteMsr(uint32_t index, uint64_t value) {
    // KVIO takes the value by pointer, so it gets the address of this function's own copy; the
    // caller's variable stays untouched.
    return KVIO_WriteMSR(index, &value) != 0;
}

void ReadCpuid(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx,
               uint32_t* edx) {
    uint32_t regs[4] = {};
    OsCpuid(leaf, subleaf, regs);
    uint32_t* out[4] = {eax, ebx, ecx, edx};
    for (int i = 0; i < 4; ++i) {
        // Null marks a register the caller does not want.
        if (out[i] != nullptr) {
            *out[i] = regs[i];
        }
    }
}
