// The ACPI global lock shared with the firmware.
//
// The global lock is the FACS word that the OS and the firmware share: bit 1 says owned, bit 0
// says the other side waits. Both sides change it only with locked compare-and-exchange. A waiter
// that finds it owned sets pending; the owner that releases with pending set must tell the other
// side, which is the only time the release touches the PM1 registers.
//
// The waits are bounded in milliseconds of the tick counter, not in Sleep calls.
#include <atomic>
#include <cstddef>

#include "platform/acpi.h"
#include "platform/acpi_constants.h"
#include "platform/os.h"
#include "platform/primitives.h"
#include "platform/tick_time.h"

namespace {

constexpr uint32_t kFacsMapLength = 24;
constexpr uint32_t kFadtPm1aEventOffset = 56;
constexpr uint32_t kFadtFacsOffset = 36;

// Process-wide caches: filled on first use with the same value by any thread.
std::atomic<uint16_t> g_pm1EventPort{0};
std::atomic<uint32_t> g_facsAddress{0};

}  // namespace

uint16_t GetPm1EventPort() {
    uint16_t port = g_pm1EventPort.load(std::memory_order_relaxed);
    if (port == 0) {
        uint32_t block = 0;
        if (ReadFadtField(kFadtPm1aEventOffset, &block)) {
            port = uint16_t(block);
            g_pm1EventPort.store(port, std::memory_order_relaxed);
        }
    }
    return port;
}

uint32_t WaitGlobalLockEnabled(uint32_t timeoutMs) {
    const uint16_t port = GetPm1EventPort();
    if (port == 0) {
        return 0;  // no FADT: there is no PM1 block to poll
    }
    const uint32_t start = GetTickCount();
    for (;;) {
        if ((ReadPortDword(port) & acpi::kPm1EnGlobalLockEnable) != 0) {
            return 1;
        }
        if (timeoutMs != 0 && TicksSince(start) > timeoutMs) {
            return 0;
        }
        Sleep(1);
    }
}

namespace {

uint32_t FacsAddress() {
    uint32_t facs = g_facsAddress.load(std::memory_order_relaxed);
    if (facs == 0 && ReadFadtField(kFadtFacsOffset, &facs)) {
        g_facsAddress.store(facs, std::memory_order_relaxed);
    }
    return facs;
}

uint32_t* MapLockWord(uint32_t facs, uintptr_t* handle) {
    auto* table = static_cast<uint8_t*>(MapPhysical(facs, kFacsMapLength, handle));
    return table == nullptr ? nullptr
                            : reinterpret_cast<uint32_t*>(table + offsetof(acpi::Facs, globalLock));
}

void UnmapLockWord(uintptr_t handle, uint32_t* word) {
    UnmapPhysical(handle, reinterpret_cast<uint8_t*>(word) - offsetof(acpi::Facs, globalLock));
}

void SetPortBits(uint32_t port, uint8_t bits) {
    WritePortByte(port, ReadPortByte(port) | bits);
}

}  // namespace

uint32_t AcquireGlobalLock(uint32_t timeoutMs) {
    if (WaitGlobalLockEnabled(kGlobalLockEnableTimeoutMs) == 0) {
        return 0;
    }
    const uint32_t facs = FacsAddress();
    if (facs == 0) {
        return 0;
    }
    uintptr_t handle = 0;
    uint32_t* word = MapLockWord(facs, &handle);
    if (word == nullptr) {
        return 0;
    }
    uint32_t old = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    bool taken = false;
    const uint32_t start = GetTickCount();
    for (;;) {
        const uint32_t desired = (old & acpi::kGlobalLockOwned) != 0
                                     ? acpi::kGlobalLockOwned | acpi::kGlobalLockPending
                                     : acpi::kGlobalLockOwned;
        const uint32_t expected = old;
        const bool exchanged = __atomic_compare_exchange_n(word, &old, desired, false,
                                                           __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        if (exchanged && (expected & acpi::kGlobalLockOwned) == 0) {
            taken = true;
            break;
        }
        // The last attempt is the one made once the bound has passed.
        if (timeoutMs != 0 && TicksSince(start) > timeoutMs) {
            break;
        }
        Sleep(1);
    }
    UnmapLockWord(handle, word);
    return taken ? 1 : 0;
}

void ReleaseGlobalLock() {
    const uint32_t facs = FacsAddress();
    if (facs == 0) {
        return;
    }
    uintptr_t handle = 0;
    uint32_t* word = MapLockWord(facs, &handle);
    if (word == nullptr) {
        return;
    }
    uint32_t old = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    while (!__atomic_compare_exchange_n(word, &old,
                                        old & ~(acpi::kGlobalLockOwned | acpi::kGlobalLockPending),
                                        false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    if ((old & acpi::kGlobalLockPending) != 0) {
        const uint32_t port = GetPm1EventPort();
        SetPortBits(port + acpi::kPm1EnableByteOffset, acpi::kPm1EnGblEnBit);
        // PM1_STS bits clear where 1 is written, and the others belong to the OS: write
        // GBL_STS alone rather than the byte read back.
        WritePortByte(port, acpi::kPm1StsGblStsBit);
        SetPortBits(port + acpi::kGlobalReleaseOffset, acpi::kGlobalReleaseBit);
    }
    UnmapLockWord(handle, word);
}
