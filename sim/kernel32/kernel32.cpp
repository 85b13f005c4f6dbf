// kernel32 stand-in: the few Windows calls the libraries make, on the board's virtual clock,
// the machine's named mutexes, plus the CPUID seam of the Linux binding.
#define KERNEL32_API PLATFORM_EXPORT
#include "platform/os.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "sim/vboard/stand_in_api.h"

extern "C" PLATFORM_EXPORT void PLATFORM_STDCALL BoardCpuid(uint32_t leaf, uint32_t subleaf,
                                                            uint32_t regs[4]);

namespace {

using vboard::standin::Current;

// The module handle LoadLibraryA gives for kernel32 itself; only its address matters.
char kernel32Module;

uint32_t PLATFORM_STDCALL FirmwareTableAnswering(uint32_t provider, uint32_t tableId, void* buffer,
                                                 uint32_t size) {
    return Current()->StandInFirmwareTable(provider, tableId, buffer, size, true);
}

// Some compatibility layers offer the function but answer no ACPI table.
uint32_t PLATFORM_STDCALL FirmwareTableSilent(uint32_t provider, uint32_t tableId, void* buffer,
                                              uint32_t size) {
    return Current()->StandInFirmwareTable(provider, tableId, buffer, size, false);
}

bool IsKernel32(const char* name) {
    return strcasecmp(name, "kernel32.dll") == 0 || strcasecmp(name, "kernel32") == 0;
}

}  // namespace

extern "C" {

void* PLATFORM_STDCALL LoadLibraryA(const char* fileName) {
    return fileName != nullptr && IsKernel32(fileName) ? &kernel32Module : nullptr;
}

void* PLATFORM_STDCALL GetProcAddress(void* module, const char* procName) {
    // A value below 0x10000 is an ordinal, which this module does not export.
    if (module != &kernel32Module || uintptr_t(procName) < 0x10000) {
        return nullptr;
    }
    if (std::strcmp(procName, "GetSystemFirmwareTable") == 0) {
        switch (Current()->StandInFirmwareTableMode()) {
            case vboard::FirmwareTableMode::Present:
                return reinterpret_cast<void*>(&FirmwareTableAnswering);
            case vboard::FirmwareTableMode::Empty:
                return reinterpret_cast<void*>(&FirmwareTableSilent);
            case vboard::FirmwareTableMode::Absent:
                return nullptr;
        }
    }
    const struct {
        const char* name;
        void* address;
    } exports[] = {
        {"LoadLibraryA", reinterpret_cast<void*>(&LoadLibraryA)},
        {"GetProcAddress", reinterpret_cast<void*>(&GetProcAddress)},
        {"GetTickCount", reinterpret_cast<void*>(&GetTickCount)},
        {"Sleep", reinterpret_cast<void*>(&Sleep)},
        {"OutputDebugStringA", reinterpret_cast<void*>(&OutputDebugStringA)},
        {"OpenMutexA", reinterpret_cast<void*>(&OpenMutexA)},
        {"CreateMutexA", reinterpret_cast<void*>(&CreateMutexA)},
        {"WaitForSingleObject", reinterpret_cast<void*>(&WaitForSingleObject)},
        {"ReleaseMutex", reinterpret_cast<void*>(&ReleaseMutex)},
    };
    for (const auto& e : exports) {
        if (std::strcmp(procName, e.name) == 0) {
            return e.address;
        }
    }
    return nullptr;
}

uint32_t PLATFORM_STDCALL GetTickCount(void) {
    return Current()->StandInTickCount();
}

void PLATFORM_STDCALL Sleep(uint32_t milliseconds) {
    Current()->StandInSleep(milliseconds);
}

void PLATFORM_STDCALL OutputDebugStringA(const char* text) {
    if (text == nullptr) {
        return;
    }
    Current()->StandInDebugString(std::strlen(text));
    vboard::standin::AppendDebugString(text);
}

// The handle is not inheritable here: the libraries start no child processes.
void* PLATFORM_STDCALL OpenMutexA(uint32_t desiredAccess, int32_t /*inheritHandle*/,
                                  const char* name) {
    return reinterpret_cast<void*>(Current()->StandInOpenMutex(desiredAccess, name));
}

// Security attributes only decide who else may open the mutex; every program on this board may.
void* PLATFORM_STDCALL CreateMutexA(void* /*mutexAttributes*/, int32_t initialOwner,
                                    const char* name) {
    return reinterpret_cast<void*>(Current()->StandInCreateMutex(initialOwner != 0, name));
}

uint32_t PLATFORM_STDCALL WaitForSingleObject(void* handle, uint32_t milliseconds) {
    return Current()->StandInWaitForSingleObject(reinterpret_cast<uintptr_t>(handle), milliseconds);
}

int32_t PLATFORM_STDCALL ReleaseMutex(void* mutex) {
    return Current()->StandInReleaseMutex(reinterpret_cast<uintptr_t>(mutex)) ? 1 : 0;
}

void PLATFORM_STDCALL BoardCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    Current()->StandInCpuid(leaf, subleaf, regs);
}

}  // extern "C"
