// kernel32.so of the Linux backend: the Windows calls the libraries make, on a real Linux
// machine. Tick count and Sleep on the monotonic clock; GetSystemFirmwareTable from the
// kernel's copies of the ACPI and SMBIOS tables; CPUID by instruction; the named mutexes as
// advisory locks on files in /run/lock, which only other processes of this backend honour;
// OutputDebugStringA to stderr while the trace is on (LINUXHW_SetTrace, or LINUXHW_TRACE=1).
#define KERNEL32_API PLATFORM_EXPORT
#include "platform/os.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/linuxhw/machine_facts.h"
#include "tools/linuxhw/sys.h"

extern "C" PLATFORM_EXPORT void PLATFORM_STDCALL BoardCpuid(uint32_t leaf, uint32_t subleaf,
                                                            uint32_t regs[4]);

namespace {

using linuxhw::TheSys;

constexpr uint32_t kProviderAcpi = 0x41435049;    // 'ACPI'
constexpr uint32_t kProviderSmbios = 0x52534D42;  // 'RSMB'
constexpr uint32_t kLockPollMs = 1;

std::atomic<bool> g_trace{false};

__attribute__((constructor)) void ReadTraceSwitch() {
    const char* trace = std::getenv("LINUXHW_TRACE");
    g_trace = trace != nullptr && std::strcmp(trace, "1") == 0;
}

char kernel32Module;

// An ACPI signature as a file name: four upper-case letters or digits, nothing else.
bool AcpiName(uint32_t tableId, char name[5]) {
    for (int i = 0; i < 4; ++i) {
        const char c = char(tableId >> (8 * i));
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
        name[i] = c;
    }
    name[4] = '\0';
    return true;
}

// Windows' RawSMBIOSData header before the structure table: calling method, major, minor,
// DMI revision, table length.
std::optional<std::vector<uint8_t>> SmbiosTable() {
    const auto entry =
        linuxhw::ReadWholeFile(TheSys(), "/sys/firmware/dmi/tables/smbios_entry_point");
    const auto table = linuxhw::ReadWholeFile(TheSys(), "/sys/firmware/dmi/tables/DMI");
    if (!entry || !table) {
        return std::nullopt;
    }
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t revision = 0;
    if (entry->size() >= 10 && std::memcmp(entry->data(), "_SM3_", 5) == 0) {
        major = (*entry)[7];
        minor = (*entry)[8];
        revision = (*entry)[9];
    } else if (entry->size() >= 8 && std::memcmp(entry->data(), "_SM_", 4) == 0) {
        major = (*entry)[6];
        minor = (*entry)[7];
    } else {
        return std::nullopt;
    }
    std::vector<uint8_t> raw = {0, major, minor, revision};
    const auto length = uint32_t(table->size());
    raw.insert(raw.end(), reinterpret_cast<const uint8_t*>(&length),
               reinterpret_cast<const uint8_t*>(&length) + 4);
    raw.insert(raw.end(), table->begin(), table->end());
    return raw;
}

uint32_t PLATFORM_STDCALL FirmwareTable(uint32_t provider, uint32_t tableId, void* buffer,
                                        uint32_t size) {
    std::optional<std::vector<uint8_t>> table;
    char name[5];
    if (provider == kProviderAcpi && AcpiName(tableId, name)) {
        table = linuxhw::ReadAcpiTableFile(TheSys(), name);
    } else if (provider == kProviderSmbios) {
        table = SmbiosTable();
    }
    if (!table) {
        return 0;
    }
    // As on Windows: a buffer too small gets nothing and learns the size it needs.
    if (buffer != nullptr && size >= table->size()) {
        std::memcpy(buffer, table->data(), table->size());
    }
    return uint32_t(table->size());
}

// A named mutex of this process: threads wait for each other here, processes on the file's
// lock. Recursive for its owner thread, as Windows mutexes are.
struct NamedMutex {
    int fd = -1;
    std::mutex lock;
    std::thread::id owner;
    uint32_t depth = 0;
};

std::mutex g_mutexesLock;
std::map<std::string, std::unique_ptr<NamedMutex>> g_mutexes;

std::string LockPath(const char* name) {
    std::string file;
    for (const char* c = name; *c != '\0'; ++c) {
        const bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                           (*c >= '0' && *c <= '9') || *c == '.' || *c == '-';
        file += plain ? *c : '_';
    }
    return linuxhw::RootPath(TheSys(), "/run/lock/" + file + ".lock");
}

NamedMutex* Named(const char* name, bool create) {
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    std::lock_guard guard(g_mutexesLock);
    auto& slot = g_mutexes[name];
    if (!slot) {
        const int fd = TheSys().open(LockPath(name).c_str(), create ? O_RDWR | O_CREAT : O_RDWR);
        if (fd < 0) {
            g_mutexes.erase(name);
            return nullptr;
        }
        slot = std::make_unique<NamedMutex>();
        slot->fd = fd;
    }
    return slot.get();
}

}  // namespace

extern "C" {

PLATFORM_EXPORT void LINUXHW_SetTrace(int32_t on) {
    g_trace = on != 0;
}

void* PLATFORM_STDCALL LoadLibraryA(const char* fileName) {
    return fileName != nullptr && (strcasecmp(fileName, "kernel32.dll") == 0 ||
                                   strcasecmp(fileName, "kernel32") == 0)
               ? &kernel32Module
               : nullptr;
}

void* PLATFORM_STDCALL GetProcAddress(void* module, const char* procName) {
    if (module != &kernel32Module || uintptr_t(procName) < 0x10000) {
        return nullptr;
    }
    return std::strcmp(procName, "GetSystemFirmwareTable") == 0
               ? reinterpret_cast<void*>(&FirmwareTable)
               : nullptr;
}

uint32_t PLATFORM_STDCALL GetTickCount(void) {
    return uint32_t(TheSys().monotonicMs());
}

void PLATFORM_STDCALL Sleep(uint32_t milliseconds) {
    TheSys().sleepMs(milliseconds);
}

void PLATFORM_STDCALL OutputDebugStringA(const char* text) {
    if (text != nullptr && g_trace.load(std::memory_order_relaxed)) {
        TheSys().writeStderr(text);
    }
}

void* PLATFORM_STDCALL OpenMutexA(uint32_t, int32_t, const char* name) {
    return Named(name, false);
}

void* PLATFORM_STDCALL CreateMutexA(void*, int32_t initialOwner, const char* name) {
    NamedMutex* mutex = Named(name, true);
    if (mutex != nullptr && initialOwner != 0 &&
        WaitForSingleObject(mutex, win32::kInfinite) != win32::kWaitObject0) {
        return nullptr;
    }
    return mutex;
}

uint32_t PLATFORM_STDCALL WaitForSingleObject(void* handle, uint32_t milliseconds) {
    auto* mutex = static_cast<NamedMutex*>(handle);
    if (mutex == nullptr) {
        return win32::kWaitFailed;
    }
    const uint64_t start = TheSys().monotonicMs();
    const auto expired = [&] {
        return milliseconds != win32::kInfinite && TheSys().monotonicMs() - start >= milliseconds;
    };
    std::unique_lock guard(mutex->lock);
    const auto self = std::this_thread::get_id();
    if (mutex->depth > 0 && mutex->owner == self) {
        ++mutex->depth;
        return win32::kWaitObject0;
    }
    while (mutex->depth > 0) {
        if (expired()) {
            return win32::kWaitTimeout;
        }
        guard.unlock();
        TheSys().sleepMs(kLockPollMs);
        guard.lock();
    }
    // Another process of this backend holds the file's lock: poll, since flock cannot time out.
    while (TheSys().flock(mutex->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || expired()) {
            return errno == EWOULDBLOCK ? win32::kWaitTimeout : win32::kWaitFailed;
        }
        TheSys().sleepMs(kLockPollMs);
    }
    mutex->owner = self;
    mutex->depth = 1;
    return win32::kWaitObject0;
}

int32_t PLATFORM_STDCALL ReleaseMutex(void* handle) {
    auto* mutex = static_cast<NamedMutex*>(handle);
    if (mutex == nullptr) {
        return 0;
    }
    std::lock_guard guard(mutex->lock);
    if (mutex->depth == 0 || mutex->owner != std::this_thread::get_id()) {
        return 0;
    }
    if (--mutex->depth == 0) {
        TheSys().flock(mutex->fd, LOCK_UN);
        mutex->owner = {};
    }
    return 1;
}

void PLATFORM_STDCALL BoardCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    TheSys().cpuid(leaf, subleaf, regs);
}

}  // extern "C"
