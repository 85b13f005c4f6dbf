// ACPI table discovery (RSDP search, RSDT walk, GetSystemFirmwareTable) and the ACPI global
// lock shared with the firmware.
#pragma once
#include <cstdint>

constexpr uint32_t kGlobalLockTimeoutMs = 3000;
constexpr uint32_t kGlobalLockEnableTimeoutMs = 10000;
constexpr uint32_t kFadtCopySize = 4096;

uint32_t FindAcpiTable(uint32_t signature);
uint32_t ReadAcpiTable(uint32_t signature, void* buffer, uint32_t size);
// A 32-bit field of the FADT at a byte offset, read through ReadAcpiTable under one lock;
// false when there is no FADT.
bool ReadFadtField(uint32_t offset, uint32_t* value);
uint16_t GetPm1EventPort();
uint32_t WaitGlobalLockEnabled(uint32_t timeoutMs);
uint32_t AcquireGlobalLock(uint32_t timeoutMs);
void ReleaseGlobalLock();

// Holds the global lock for a scope when it could be taken; releases only what it acquired.
class GlobalLockGuard {
public:
    explicit GlobalLockGuard(uint32_t timeoutMs) : held_(AcquireGlobalLock(timeoutMs) != 0) {}
    ~GlobalLockGuard() {
        if (held_) {
            ReleaseGlobalLock();
        }
    }
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};
