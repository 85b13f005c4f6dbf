// RSDP records written into the BIOS area, with correct or deliberately broken checksums.
#include "sim/vboard/rsdp_candidates.h"

#include <cstring>
#include <stdexcept>

#include "sim/vboard/acpi_tables.h"

namespace vboard {

namespace {

#pragma pack(push, 1)
// Builds RSDP records in their 20-byte or 36-byte form and copies them into simulated physical
// memory. Both writers start from a record with valid checksums made by Build: WriteRsdp stores it
// unchanged, while WriteRsdpDecoys spoils one checksum and rejects misplaced or overlapping
// ranges. The struct is copied byte for byte, so its packed layout is the memory format.
struct RsdpRecord {
    char signature[8];  // "RSD PTR "
    uint8_t checksum;   // makes the first 20 bytes sum to 0
    char oemId[6];
    uint8_t revision;  // 0: ACPI 1.0, 2: ACPI 2.0 and later
    uint32_t rsdtAddress;
    // 2.0 form only.
    uint32_t length;
    uint64_t xsdtAddress;
    uint8_t extendedChecksum;  // makes all `length` bytes sum to 0
    uint8_t reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(RsdpRecord) == kRsdpLengthV2);
static_assert(offsetof(RsdpRecord, length) == kRsdpLengthV1);

constexpr char kRsdpOemId[7] = "XELO  ";
constexpr uint8_t kRevisionV2 = 2;

uint8_t Sum(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum = uint8_t(sum + p[i]);
    }
    return sum;
}

// Each checksum is computed while its own field is still zero, and the first must be in place
// before the second sum covers it. For revision 2 the first 20 bytes then sum to 0 and the rest
// holds only the length 36, so extendedChecksum becomes 256 - 36 = 220.
RsdpRecord Build(uint8_t revision, uint32_t rsdt) {
    RsdpRecord r{};
    std::memcpy(r.signature, "RSD PTR ", 8);
    std::memcpy(r.oemId, kRsdpOemId, sizeof r.oemId);
    r.revision = revision;
    r.rsdtAddress = rsdt;
    r.checksum = uint8_t(-Sum(&r, kRsdpLengthV1));
    if (revision >= kRevisionV2) {
        r.length = kRsdpLengthV2;
        r.extendedChecksum = uint8_t(-Sum(&r, kRsdpLengthV2));
    }
    return r;
}

uint32_t LengthOf(const RsdpRecord& r) {
    return r.revision >= kRevisionV2 ? kRsdpLengthV2 : kRsdpLengthV1;
}

}  // namespace

void WriteRsdp(PhysicalMemory& memory, uint32_t address, uint8_t revision, uint32_t rsdt) {
    if (revision != 0 && revision != kRevisionV2) {
        throw std::invalid_argument("rsdpRevision must be 0 or 2");
    }
    const RsdpRecord r = Build(revision, rsdt);
    // The 1.0 form stores 20 bytes; memory after them keeps its contents.
    memory.Write(address, &r, LengthOf(r));
}

void WriteRsdpDecoys(PhysicalMemory& memory, const std::vector<RsdpDecoy>& decoys,
                     uint32_t rsdpAddress, uint32_t rsdpLength) {
    std::vector<std::pair<uint64_t, uint64_t>> taken;
    if (rsdpLength != 0) {
        taken.emplace_back(rsdpAddress, rsdpAddress + rsdpLength);
    }
    for (const RsdpDecoy& d : decoys) {
        RsdpRecord r = Build(d.fault == RsdpFault::Checksum ? 0 : kRevisionV2, kDecoyRsdtAddress);
        if (d.fault == RsdpFault::Checksum) {
            r.checksum = uint8_t(r.checksum + 1);
        } else {
            // This field lies outside the first 20 bytes, which still sum to 0, while all 36 now
            // sum to 1.
            r.extendedChecksum = uint8_t(r.extendedChecksum + 1);
        }
        // Widened to 64 bits so that an address near 4 GiB can't wrap round and pass the range
        // check.
        const uint64_t begin = d.address;
        const uint64_t end = begin + LengthOf(r);
        if (begin < kBiosAreaBase || end > kBiosAreaBase + kBiosAreaSize) {
            throw std::invalid_argument("an RSDP decoy must lie inside 0xE0000-0xFFFFF");
        }
        for (const auto& [b, e] : taken) {
            // Ranges are half-open: a 20-byte decoy at 0xE0000 ends at 0xE0014, where the next may
            // begin.
            if (begin < e && b < end) {
                throw std::invalid_argument("RSDP decoys must not overlap each other or the RSDP");
            }
        }
        taken.emplace_back(begin, end);
        memory.Write(begin, &r, LengthOf(r));
    }
}

const char* RsdpFaultName(RsdpFault fault) {
    return fault == RsdpFault::Checksum ? "checksum" : "extendedChecksum";
}

}  // namespace vboard
