// ACPI lookups and the global lock.
//
// The global lock is the FACS word that the OS and the firmware share: bit 1 says owned, bit 0
// says the other side waits. Both sides change it only with locked compare-and-exchange. A waiter
// that finds it owned sets pending; the owner that releases with pending set must tell the other
// side, which is the only time the release touches the PM1 registers.
#include "platform/acpi.h"

#include <atomic>

#include "platform/acpi_layout.h"
#include "platform/os.h"
#include "platform/os_lock.h"
#include "platform/primitives.h"

namespace {

constexpr uint16_t kRsdpPattern[] = {'R', 'S', 'D', ' ', 'P', 'T', 'R', 0};
constexpr uint32_t kFadtProbeLength = 44;  // header plus FACS and DSDT addresses
constexpr uint32_t kFacsMapLength = 24;
constexpr uint32_t kFadtPm1aEventOffset = 56;
constexpr uint32_t kFadtFacsOffset = 36;
constexpr uint32_t kFadtDsdtOffset = 40;

// Process-wide caches: filled on first use with the same value by any thread.
std::atomic<uint32_t> g_rsdtAddress{0};
std::atomic<uint16_t> g_pm1EventPort{0};
std::atomic<uint32_t> g_facsAddress{0};

// The FADT copy is shared, so filling and reading it is one step under its own lock.
OsLock g_fadtLock;
alignas(4) uint8_t g_fadtCopy[kFadtCopySize];

uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads a 32-bit field of the FADT through ReadAcpiTable; 0 when the FADT cannot be read.
bool ReadFadtField(uint32_t offset, uint32_t* value) {
    OsLockGuard guard(g_fadtLock);
    if (ReadAcpiTable(acpi::kSigFadt, g_fadtCopy, kFadtCopySize) == 0) {
        return false;
    }
    *value = Read32(g_fadtCopy + offset);
    return true;
}

uint32_t FindRsdt() {
    uint32_t rsdt = g_rsdtAddress.load(std::memory_order_relaxed);
    if (rsdt != 0) {
        return rsdt;
    }
    uintptr_t handle = 0;
    auto* area = static_cast<const uint8_t*>(
        MapPhysical(acpi::kRsdpSearchBase, acpi::kRsdpSearchLength, &handle));
    if (area == nullptr) {
        return 0;
    }
    const int32_t at = FindWidePattern(area, acpi::kRsdpSearchLength, kRsdpPattern);
    if (at >= 0 && uint32_t(at) + sizeof(acpi::Rsdp) <= acpi::kRsdpSearchLength) {
        rsdt = Read32(area + at + offsetof(acpi::Rsdp, rsdtAddress));
        g_rsdtAddress.store(rsdt, std::memory_order_relaxed);
    }
    UnmapPhysical(handle, const_cast<uint8_t*>(area));
    return rsdt;
}

// Signature of the table at a physical address; false when it cannot be mapped.
bool TableSignature(uint32_t address, uint32_t* signature) {
    uintptr_t handle = 0;
    auto* header =
        static_cast<const uint8_t*>(MapPhysical(address, sizeof(acpi::TableHeader), &handle));
    if (header == nullptr) {
        return false;
    }
    *signature = Read32(header);
    UnmapPhysical(handle, const_cast<uint8_t*>(header));
    return true;
}

// A table whose DSDT pointer leads to a DSDT header is the FADT, whatever its own signature.
// Result: 1 match, 0 no match, -1 the table itself cannot be mapped.
int PointsAtDsdt(uint32_t address) {
    uintptr_t handle = 0;
    auto* table = static_cast<const uint8_t*>(MapPhysical(address, kFadtProbeLength, &handle));
    if (table == nullptr) {
        return -1;
    }
    const uint32_t dsdt = Read32(table + kFadtDsdtOffset);
    UnmapPhysical(handle, const_cast<uint8_t*>(table));
    uint32_t signature = 0;
    return TableSignature(dsdt, &signature) && signature == acpi::kSigDsdt ? 1 : 0;
}

}  // namespace

uint32_t FindAcpiTable(uint32_t signature) {
    const uint32_t rsdtAddress = FindRsdt();
    if (rsdtAddress == 0) {
        return 0;
    }
    uintptr_t handle = 0;
    auto* rsdt =
        static_cast<const uint8_t*>(MapPhysical(rsdtAddress, acpi::kRsdtMapLength, &handle));
    if (rsdt == nullptr) {
        return 0;
    }
    const uint32_t length = Read32(rsdt + offsetof(acpi::TableHeader, length));
    uint32_t entries =
        length > acpi::kRsdtEntriesOffset ? (length - acpi::kRsdtEntriesOffset) / 4 : 0;
    if (entries > acpi::kRsdtMaxEntries) {
        entries = acpi::kRsdtMaxEntries;
    }
    auto entry = [&](uint32_t i) { return Read32(rsdt + acpi::kRsdtEntriesOffset + 4 * i); };

    uint32_t found = 0;
    for (uint32_t i = 0; i < entries && found == 0; ++i) {
        uint32_t tableSignature = 0;
        if (!TableSignature(entry(i), &tableSignature)) {
            break;
        }
        if (tableSignature == signature) {
            found = entry(i);
        }
    }
    if (found == 0 && signature == acpi::kSigFadt) {
        for (uint32_t i = 0; i < entries && found == 0; ++i) {
            const int match = PointsAtDsdt(entry(i));
            if (match < 0) {
                break;
            }
            if (match == 1) {
                found = entry(i);
            }
        }
    }
    UnmapPhysical(handle, const_cast<uint8_t*>(rsdt));
    return found;
}

uint32_t ReadAcpiTable(uint32_t signature, void* buffer, uint32_t size) {
    void* kernel32 = LoadLibraryA("kernel32.dll");
    auto firmwareTable = kernel32 == nullptr
                             ? nullptr
                             : reinterpret_cast<GetSystemFirmwareTableFn>(
                                   GetProcAddress(kernel32, "GetSystemFirmwareTable"));
    if (firmwareTable != nullptr) {
        const uint32_t length =
            firmwareTable(acpi::kFirmwareTableProviderAcpi, signature, buffer, size);
        return length >= 1 && length <= size ? 1 : 0;
    }
    const uint32_t address = FindAcpiTable(signature);
    if (address == 0) {
        return 0;
    }
    uintptr_t handle = 0;
    auto* table = static_cast<const uint8_t*>(MapPhysical(address, size, &handle));
    if (table == nullptr) {
        return 0;
    }
    uint32_t length = size >= 8 ? Read32(table + offsetof(acpi::TableHeader, length)) : size;
    if (length > size) {
        length = size;
    }
    CopyBytes(buffer, table, length);
    UnmapPhysical(handle, const_cast<uint8_t*>(table));
    return 1;
}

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
    for (uint32_t sleeps = 0;; ++sleeps) {
        if ((ReadPortDword(port) & acpi::kPm1EnGlobalLockEnable) != 0) {
            return 1;
        }
        if (timeoutMs != 0 && sleeps == timeoutMs + 1) {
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
    for (uint32_t attempt = 0; timeoutMs == 0 || attempt < timeoutMs; ++attempt) {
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
        SetPortBits(port, acpi::kPm1StsGblStsBit);
        SetPortBits(port + acpi::kGlobalReleaseOffset, acpi::kGlobalReleaseBit);
    }
    UnmapLockWord(handle, word);
}
