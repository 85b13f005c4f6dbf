// The ten functions of the KVIO driver library, bound at load time by both deliverables.
// Pointer-sized values follow the build's width; every function is stdcall on x86.
#pragma once
#include <cstdint>

#include "platform/callconv.h"

// General registers loaded by SetPortValReg before its port write raises a software SMI.
struct KvioRegisterSet {
    uint32_t value[7];
};
static_assert(sizeof(KvioRegisterSet) == 28);

// The 17-byte flash step record that SEG32_CALLBACK carries to the flashing tool.
#pragma pack(push, 1)
struct KvioStepRecord {
    uint8_t bytes[17];
};
#pragma pack(pop)
static_assert(sizeof(KvioStepRecord) == 17);

#ifndef KVIO_API
#define KVIO_API PLATFORM_IMPORT
#endif

extern "C" {
KVIO_API int32_t PLATFORM_STDCALL GetPortVal(uint32_t port, uint32_t* value, uint32_t width);
KVIO_API int32_t PLATFORM_STDCALL SetPortVal(uint32_t port, uint32_t value, uint32_t width);
KVIO_API int32_t PLATFORM_STDCALL KVIO_ReadMSR(uint32_t index, uint64_t* value);
KVIO_API int32_t PLATFORM_STDCALL KVIO_WriteMSR(uint32_t index, uint64_t* value);
KVIO_API void* PLATFORM_STDCALL MapPhysToLin(uintptr_t physical, uint32_t length,
                                             uintptr_t* handle);
KVIO_API int32_t PLATFORM_STDCALL UnmapPhysicalMemory(uintptr_t handle, void* linear);
KVIO_API uintptr_t PLATFORM_STDCALL AllocatePhysMemory(uint32_t length, uintptr_t* handle);
KVIO_API int32_t PLATFORM_STDCALL FreePhysMemory(uintptr_t handle);
KVIO_API int32_t PLATFORM_STDCALL SetPortValReg(uint32_t port, uint32_t value, uint32_t width,
                                                KvioRegisterSet registers);
KVIO_API int32_t PLATFORM_STDCALL SEG32_CALLBACK(uintptr_t callback, KvioStepRecord record);
}
