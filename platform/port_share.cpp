// Each mutex is opened once per process and its handle kept until the process ends. It is
// opened first and created only when no program has made it yet, with default security.
#include "platform/port_share.h"

#include <atomic>

#include "platform/os.h"
#include "platform/os_lock.h"

namespace {

constexpr const char* kMutexNames[] = {
    "Global\\Access_ISABUS.HTP.Method",
    "Global\\Access_SMBUS.HTP.Method",
};
constexpr uint32_t kMutexAccess = win32::kSynchronize | win32::kMutexModifyState;
// Other programs hold these mutexes for one register sequence, well below a millisecond. The
// bound only matters when one of them hangs holding it: the access then goes ahead unshared,
// costing a sensor read this much once instead of stopping it.
constexpr uint32_t kShareWaitMs = 100;

struct MutexSlot {
    std::atomic<void*> handle{nullptr};
    std::atomic<bool> opened{false};  // the open was tried; a null handle stays null
};

constinit OsLock g_openLock;
constinit MutexSlot g_slots[2];

void* MutexOf(SharedPorts ports) {
    MutexSlot& slot = g_slots[static_cast<uint8_t>(ports)];
    if (!slot.opened.load(std::memory_order_acquire)) {
        OsLockGuard guard(g_openLock);
        if (!slot.opened.load(std::memory_order_relaxed)) {
            const char* name = kMutexNames[static_cast<uint8_t>(ports)];
            void* handle = OpenMutexA(kMutexAccess, 0, name);
            if (handle == nullptr) {
                handle = CreateMutexA(nullptr, 0, name);  // opens it if it appeared meanwhile
            }
            slot.handle.store(handle, std::memory_order_relaxed);
            slot.opened.store(true, std::memory_order_release);
        }
    }
    return slot.handle.load(std::memory_order_relaxed);
}

}  // namespace

PortShareGuard::PortShareGuard(SharedPorts ports) {
    void* mutex = MutexOf(ports);
    if (mutex == nullptr) {
        return;
    }
    const uint32_t wait = WaitForSingleObject(mutex, kShareWaitMs);
    if (wait == win32::kWaitObject0 || wait == win32::kWaitAbandoned) {
        handle_ = mutex;
    }
}

PortShareGuard::~PortShareGuard() {
    if (handle_ != nullptr) {
        ReleaseMutex(handle_);
    }
}
