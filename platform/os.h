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

// Named mutexes shared with other programs. Windows ABI: BOOL is int32_t, DWORD uint32_t,
// HANDLE void*; a null HANDLE is a failure.
KERNEL32_API void* PLATFORM_STDCALL OpenMutexA(uint32_t desiredAccess, int32_t inheritHandle,
                                               const char* name);
KERNEL32_API void* PLATFORM_STDCALL CreateMutexA(void* mutexAttributes, int32_t initialOwner,
                                                 const char* name);
KERNEL32_API uint32_t PLATFORM_STDCALL WaitForSingleObject(void* handle, uint32_t milliseconds);
KERNEL32_API int32_t PLATFORM_STDCALL ReleaseMutex(void* mutex);
}

// kernel32's values for the mutex calls, named apart from <windows.h>'s macros.
namespace win32 {
constexpr uint32_t kWaitObject0 = 0x00000000;
constexpr uint32_t kWaitAbandoned = 0x00000080;  // taken; its last owner ended holding it
constexpr uint32_t kWaitTimeout = 0x00000102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr uint32_t kInfinite = 0xFFFFFFFF;
constexpr uint32_t kSynchronize = 0x00100000;       // may wait on the object
constexpr uint32_t kMutexModifyState = 0x00000001;  // may release the mutex
constexpr uint32_t kMutexAllAccess = 0x001F0001;
}  // namespace win32

// GetSystemFirmwareTable, reached through GetProcAddress.
using GetSystemFirmwareTableFn = uint32_t(PLATFORM_STDCALL*)(uint32_t provider, uint32_t tableId,
                                                             void* buffer, uint32_t size);

// CPUID. On Linux the virtual board answers it, so results never depend on the test machine.
void OsCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
