// ACPI table lookups: the RSDP search (checksums verified), the RSDT walk and
// GetSystemFirmwareTable.
#include "platform/acpi.h"

#include <atomic>

#include "platform/acpi_constants.h"
#include "platform/os.h"
#include "platform/os_lock.h"
#include "platform/primitives.h"

namespace {

constexpr uint16_t kRsdpPattern[] = {'R', 'S', 'D', ' ', 'P', 'T', 'R', 0};
constexpr uint32_t kFadtProbeLength = 44;  // header plus FACS and DSDT addresses
// The RSDP's 2.0 form (revision 2 and later) carries its own length after the 1.0 part and an
// extended checksum over all of it.
constexpr uint8_t kRsdpExtendedRevision = 2;
constexpr uint32_t kRsdpLengthOffset = sizeof(acpi::Rsdp);
constexpr uint32_t kRsdpExtendedMinLength = 36;
constexpr uint32_t kFadtDsdtOffset = 40;

// Process-wide caches: filled on first use with the same value by any thread.
std::atomic<uint32_t> g_rsdtAddress{0};

// The FADT copy is shared, so filling and reading it is one step under its own lock.
OsLock g_fadtLock;
alignas(4) uint8_t g_fadtCopy[kFadtCopySize];

uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint8_t ByteSum(const uint8_t* p, uint32_t n) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum = uint8_t(sum + p[i]);
    }
    return sum;
}

// A candidate with `room` bytes left in the search window is an RSDP when its 1.0 part sums
// to zero, and for the 2.0 form all of its `length` bytes too (its extended checksum).
bool IsValidRsdp(const uint8_t* candidate, uint32_t room) {
    if (room < sizeof(acpi::Rsdp) || ByteSum(candidate, sizeof(acpi::Rsdp)) != 0) {
        return false;
    }
    if (candidate[offsetof(acpi::Rsdp, revision)] < kRsdpExtendedRevision) {
        return true;
    }
    if (room < kRsdpLengthOffset + 4) {
        return false;
    }
    const uint32_t length = Read32(candidate + kRsdpLengthOffset);
    return length >= kRsdpExtendedMinLength && length <= room && ByteSum(candidate, length) == 0;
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
    // Every byte offset is a candidate; one whose checksums fail is stale data, so the search
    // goes on after it.
    for (uint32_t from = 0; from < acpi::kRsdpSearchLength;) {
        const int32_t hit =
            FindWidePattern(area + from, acpi::kRsdpSearchLength - from, kRsdpPattern);
        if (hit < 0) {
            break;
        }
        const uint32_t at = from + uint32_t(hit);
        if (IsValidRsdp(area + at, acpi::kRsdpSearchLength - at)) {
            rsdt = Read32(area + at + offsetof(acpi::Rsdp, rsdtAddress));
            g_rsdtAddress.store(rsdt, std::memory_order_relaxed);
            break;
        }
        from = at + 1;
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

bool ReadFadtField(uint32_t offset, uint32_t* value) {
    OsLockGuard guard(g_fadtLock);
    if (ReadAcpiTable(acpi::kSigFadt, g_fadtCopy, kFadtCopySize) == 0) {
        return false;
    }
    *value = Read32(g_fadtCopy + offset);
    return true;
}
