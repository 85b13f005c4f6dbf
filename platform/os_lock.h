// Process-wide lock of the OS binding, constant-initialised so it is usable while the
// library's load-time entry point runs. Windows: a slim reader/writer lock taken exclusively
// (the MinGW runtime's std::mutex needs a thread library the DLLs do not carry); Linux:
// std::mutex.
#pragma once

#if defined(_WIN32)
#include "platform/callconv.h"

struct OsSrwLock {
    void* state;
};
extern "C" {
PLATFORM_IMPORT void PLATFORM_STDCALL AcquireSRWLockExclusive(OsSrwLock* lock);
PLATFORM_IMPORT void PLATFORM_STDCALL ReleaseSRWLockExclusive(OsSrwLock* lock);
}
#else
#include <mutex>
#endif

class OsLock {
public:
    constexpr OsLock() = default;
    OsLock(const OsLock&) = delete;
    OsLock& operator=(const OsLock&) = delete;
#if defined(_WIN32)
    void lock() {
        AcquireSRWLockExclusive(&lock_);
    }
    void unlock() {
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    OsSrwLock lock_{nullptr};  // SRWLOCK_INIT
#else
    void lock() {
        mutex_.lock();
    }
    void unlock() {
        mutex_.unlock();
    }

private:
    std::mutex mutex_;
#endif
};

class OsLockGuard {
public:
    explicit OsLockGuard(OsLock& lock) : lock_(lock) { lock_.lock(); }
    ~OsLockGuard() { lock_.unlock(); }
    OsLockGuard(const OsLockGuard&) = delete;
    OsLockGuard& operator=(const OsLockGuard&) = delete;

private:
    OsLock& lock_;
};
