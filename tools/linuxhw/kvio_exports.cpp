// KVIO.so of the Linux backend: the driver library's ten functions over one process-wide
// Backend, made when the library loads (pinning the process and asking ioperm then), and the
// backend's two switches, which knobs calls after opening the library:
//   LINUXHW_AllowWrites(1) lifts the read-only table; LINUXHW_SetTrace(1) sends the backend's
//   trace lines (every refusal among them) to stderr. LINUXHW_TRACE=1 in the environment turns
//   the trace on from the load, so the load's own lines show too.
// LINUXHW_Backend marks this library: romflash-tool finds it in the file without loading it,
// and refuses to run the update library over it.
#define KVIO_API PLATFORM_EXPORT
#include "platform/kvio.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tools/linuxhw/backend.h"

namespace {

std::atomic<bool> g_trace{false};

linuxhw::Backend& TheBackend() {
    static linuxhw::Backend backend(linuxhw::TheSys(), [](const std::string& line) {
        if (g_trace.load(std::memory_order_relaxed)) {
            linuxhw::TheSys().writeStderr(line.c_str());
        }
    });
    return backend;
}

__attribute__((constructor)) void LoadBackend() {
    const char* trace = std::getenv("LINUXHW_TRACE");
    g_trace = trace != nullptr && std::strcmp(trace, "1") == 0;
    TheBackend();
}

}  // namespace

extern "C" {

PLATFORM_EXPORT void LINUXHW_AllowWrites(int32_t allow) {
    TheBackend().AllowWrites(allow != 0);
}

PLATFORM_EXPORT void LINUXHW_SetTrace(int32_t on) {
    g_trace = on != 0;
}

PLATFORM_EXPORT int32_t LINUXHW_Backend() {
    return 1;
}

int32_t PLATFORM_STDCALL GetPortVal(uint32_t port, uint32_t* value, uint32_t width) {
    return TheBackend().PortRead(port, value, width) ? 1 : 0;
}

int32_t PLATFORM_STDCALL SetPortVal(uint32_t port, uint32_t value, uint32_t width) {
    return TheBackend().PortWrite(port, value, width) ? 1 : 0;
}

int32_t PLATFORM_STDCALL KVIO_ReadMSR(uint32_t index, uint64_t* value) {
    return TheBackend().MsrRead(index, value) ? 1 : 0;
}

int32_t PLATFORM_STDCALL KVIO_WriteMSR(uint32_t index, uint64_t* value) {
    return TheBackend().MsrWrite(index, value) ? 1 : 0;
}

void* PLATFORM_STDCALL MapPhysToLin(uintptr_t physical, uint32_t length, uintptr_t* handle) {
    return TheBackend().Map(physical, length, handle);
}

int32_t PLATFORM_STDCALL UnmapPhysicalMemory(uintptr_t handle, void* linear) {
    return TheBackend().Unmap(handle, linear) ? 1 : 0;
}

// No physically contiguous memory can be had from user space.
uintptr_t PLATFORM_STDCALL AllocatePhysMemory(uint32_t, uintptr_t* handle) {
    *handle = 0;
    return 0;
}

int32_t PLATFORM_STDCALL FreePhysMemory(uintptr_t) {
    return 0;
}

int32_t PLATFORM_STDCALL SetPortValReg(uint32_t port, uint32_t value, uint32_t width,
                                       KvioRegisterSet) {
    return TheBackend().PortWriteWithRegisters(port, value, width) ? 1 : 0;
}

// The callback value is the flashing tool's own function, called in this process. A value
// below 0x10000 cannot be one (the tools here pass a cookie): nothing to call then.
int32_t PLATFORM_STDCALL SEG32_CALLBACK(uintptr_t callback, KvioStepRecord record) {
    using StepFn = void(PLATFORM_STDCALL*)(KvioStepRecord);
    constexpr uintptr_t kLowestCode = 0x10000;
    if (callback >= kLowestCode) {
        reinterpret_cast<StepFn>(callback)(record);
    }
    return 1;
}

}  // extern "C"
