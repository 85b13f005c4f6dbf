// KVIO.so of the Linux backend: the driver library's ten functions over one process-wide
// Backend, made at the first call (pinning the process and asking ioperm then), and the
// backend's switches, which knobs calls after opening the library:
//   LINUXHW_CheckGates(flags, text, size) checks privilege, the msr device, the board, lockdown
//   and the kernel drivers that hold ports, then maps the RAMB buffer once; before it passes
//   nothing is touched. Bit 0 of flags: another board may be read (writes stay refused); bit 1:
//   use the ports a kernel driver holds. It answers 0 (go on), 1 (go on, reading only: another
//   board) or 3 (refused), with the refusal's reason or the notes, one a line, in text.
//   LINUXHW_AllowWrites(1) lifts the read-only table; LINUXHW_SetTrace(1) sends the backend's
//   trace lines (every refusal among them) to stderr. LINUXHW_TRACE=1 in the environment turns
//   the trace on from the load.
// LINUXHW_Backend marks this library: romflash-tool finds it in the file without loading it,
// and refuses to run the update library over it.
#define KVIO_API PLATFORM_EXPORT
#include "platform/kvio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/linuxhw/backend.h"

namespace {

std::atomic<bool> g_trace{false};
// Set by the gates before the backend is made: the ports left to kernel drivers, and whether
// the board is another one (then writes are never allowed).
std::vector<linuxhw::HeldPorts> g_held;
bool g_otherBoard = false;

constexpr uint32_t kGateAnyBoard = 1;
constexpr uint32_t kGateSharePorts = 2;
constexpr int32_t kGatePass = 0;
constexpr int32_t kGateReadOnly = 1;
constexpr int32_t kGateRefused = 3;
constexpr uint32_t kRambProbeLength = 0x1000;

linuxhw::Backend& TheBackend() {
    static linuxhw::Backend backend(
        linuxhw::TheSys(),
        [](const std::string& line) {
            if (g_trace.load(std::memory_order_relaxed)) {
                linuxhw::TheSys().writeStderr(line.c_str());
            }
        },
        g_held);
    return backend;
}

__attribute__((constructor)) void LoadBackend() {
    const char* trace = std::getenv("LINUXHW_TRACE");
    g_trace = trace != nullptr && std::strcmp(trace, "1") == 0;
}

void CopyOut(const std::string& text, char* out, uint32_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    const size_t length = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Without the RAMB buffer the plug-in would answer 0 for every firmware setting.
std::string RambRefusal() {
    linuxhw::Backend& backend = TheBackend();
    const auto ramb = backend.Facts().ramb;
    if (!ramb) {
        return "the firmware's ACPI tables name no RAMB buffer, without which every firmware "
               "setting would read 0";
    }
    uintptr_t handle = 0;
    void* linear = backend.Map(*ramb, kRambProbeLength, &handle);
    if (linear == nullptr) {
        const int error = errno;
        char where[16];
        std::snprintf(where, sizeof where, "0x%X", *ramb);
        return std::string("the RAMB buffer at physical ") + where +
               " cannot be mapped through /dev/mem (" + std::strerror(error) +
               (error == EPERM ? ": the kernel's STRICT_DEVMEM or IO_STRICT_DEVMEM refuses it"
                               : "") +
               "), without which every firmware setting would read 0";
    }
    backend.Unmap(handle, linear);
    return {};
}

}  // namespace

extern "C" {

PLATFORM_EXPORT int32_t LINUXHW_CheckGates(uint32_t flags, char* text, uint32_t size) {
    linuxhw::GateOptions options;
    options.anyBoard = (flags & kGateAnyBoard) != 0;
    options.sharePorts = (flags & kGateSharePorts) != 0;
    const linuxhw::GateAnswer answer = linuxhw::CheckGates(linuxhw::TheSys(), options);
    if (answer.refused) {
        CopyOut(answer.reason, text, size);
        return kGateRefused;
    }
    g_held = answer.held;
    g_otherBoard = answer.otherBoard;
    if (const std::string refusal = RambRefusal(); !refusal.empty()) {
        CopyOut(refusal, text, size);
        return kGateRefused;
    }
    std::string notes;
    for (const std::string& note : answer.notes) {
        notes += note + "\n";
    }
    CopyOut(notes, text, size);
    return answer.otherBoard ? kGateReadOnly : kGatePass;
}

PLATFORM_EXPORT void LINUXHW_AllowWrites(int32_t allow) {
    if (allow != 0 && g_otherBoard) {
        linuxhw::TheSys().writeStderr(
            "linuxhw: writes stay refused: this is not the board the plug-in serves\n");
        return;
    }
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
