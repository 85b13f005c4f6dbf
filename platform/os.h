// The thin operating-system binding: the few kernel32 calls the libraries make, the
// process-wide lock type and the CPUID seam. Only this file differs between Linux and Windows.
#pragma once
#include <cstdint>

#include "platform/callconv.h"

#ifndef KERNEL32_API
#define KERNEL32_API PLATFORM_IMPORT
#endif

extern "C" {
KERNEL32_API void* PLATFORM_STDCALL LoadLibraryA(const char* fileName);
KERNEL32_API void* PLATFORM_STDCALL GetProcAddress(void* module, const char* procName);
KERNEL32_API uint32_t PLATFORM_STDCALL GetTickCount(void);
KERNEL32_API void PLATFORM_STDCALL Sleep(uint32_t milliseconds);
KERNEL32_API void PLATFORM_STDCALL OutputDebugStringA(const char* text);
}

// GetSystemFirmwareTable, reached through GetProcAddress.
using GetSystemFirmwareTableFn = uint32_t(PLATFORM_STDCALL*)(uint32_t provider, uint32_t tableId,
                                                             void* buffer, uint32_t size);

// CPUID. On Linux the virtual board answers it, so results never depend on the test machine.
void OsCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
