// A KVIO.dll that exports only the driver library's ten functions and answers like a machine
// whose driver finds no board: every call fails, nothing is mapped or allocated. The packaged
// flashing tool must start beside it as beside the real driver library (Windows and Linux).
#define KVIO_API PLATFORM_EXPORT
#include "platform/kvio.h"

extern "C" {

int32_t PLATFORM_STDCALL GetPortVal(uint32_t, uint32_t* value, uint32_t) {
    *value = 0xFFFFFFFF;  // a port nobody decodes
    return 0;
}

int32_t PLATFORM_STDCALL SetPortVal(uint32_t, uint32_t, uint32_t) {
    return 0;
}

int32_t PLATFORM_STDCALL KVIO_ReadMSR(uint32_t, uint64_t*) {
    return 0;
}

int32_t PLATFORM_STDCALL KVIO_WriteMSR(uint32_t, uint64_t*) {
    return 0;
}

void* PLATFORM_STDCALL MapPhysToLin(uintptr_t, uint32_t, uintptr_t* handle) {
    *handle = 0;
    return nullptr;
}

int32_t PLATFORM_STDCALL UnmapPhysicalMemory(uintptr_t, void*) {
    return 0;
}

uintptr_t PLATFORM_STDCALL AllocatePhysMemory(uint32_t, uintptr_t* handle) {
    *handle = 0;
    return 0;
}

int32_t PLATFORM_STDCALL FreePhysMemory(uintptr_t) {
    return 0;
}

int32_t PLATFORM_STDCALL SetPortValReg(uint32_t, uint32_t, uint32_t, KvioRegisterSet) {
    return 0;
}

int32_t PLATFORM_STDCALL SEG32_CALLBACK(uintptr_t, KvioStepRecord) {
    return 0;
}

}  // extern "C"
