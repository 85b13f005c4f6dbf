// Process-wide lock of the OS binding, constant-initialised so it is usable while the
// library's load-time entry point runs.
#pragma once

#include <mutex>

class OsLock {
public:
    constexpr OsLock() = default;
    OsLock(const OsLock&) = delete;
    OsLock& operator=(const OsLock&) = delete;
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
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
