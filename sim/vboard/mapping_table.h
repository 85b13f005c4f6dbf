// Bookkeeping of the physical mappings handed out through MapPhysToLin: real pointers into a
// region where possible, composed scratch copies otherwise, and the checks on their release.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/vboard/physical_memory.h"

namespace vboard {

struct MemoryChange {
    uint64_t address;
    uint8_t value;
};

struct UnmapOutcome {
    bool ok = false;
    uint64_t address = 0;
    uint32_t length = 0;
    std::vector<MemoryChange> deviceWrites;  // bytes of device regions changed while mapped
};

class MappingTable {
public:
    explicit MappingTable(PhysicalMemory& memory) : memory_(memory) {}

    // Returns the linear address and fills the handle; the caller has checked for refusal.
    uint8_t* Map(uint64_t address, uint32_t length, uintptr_t& handle);
    UnmapOutcome Unmap(uintptr_t handle, const void* linear);

    size_t Open() const;  // open mappings outside the kept ranges
    size_t Kept() const;
    void Keep(uint64_t address, uint64_t length) { kept_.emplace_back(address, address + length); }
    const std::vector<std::string>& Errors() const { return errors_; }
    uint32_t PeakOverlapping(uint64_t address, uint64_t length) const;
    // Forgets closed mappings from the overlap history; open ones and errors stay.
    void ForgetClosed();

private:
    struct Mapping {
        uint64_t address;
        uint32_t length;
        uint8_t* pointer;
        Region* region;  // the one region behind a direct mapping, null for a composed one
        std::unique_ptr<uint8_t[]> scratch;
        std::vector<uint8_t> snapshot;  // a direct mapping's device bytes at map
        // A composed mapping's backed parts at map, by offset into the mapping.
        struct SnapshotPart {
            size_t offset;
            std::vector<uint8_t> bytes;
        };
        std::vector<SnapshotPart> parts;
    };
    using SnapshotPart = Mapping::SnapshotPart;
    struct Span {
        uint64_t begin;
        uint64_t end;
        uint64_t openedAt;
        uint64_t closedAt;  // UINT64_MAX while open
    };
    bool IsKept(const Mapping& mapping) const;
    // What [first, first+length) of the mapping held when it was made; assembled holds the
    // bytes when no single part covers the range.
    static const uint8_t* BytesAtMap(const Mapping& mapping, size_t first, size_t length,
                                     std::vector<uint8_t>& assembled);

    PhysicalMemory& memory_;
    uintptr_t nextHandle_ = 1;
    uint64_t sequence_ = 0;
    std::map<uintptr_t, Mapping> open_;
    std::set<uintptr_t> closed_;
    std::map<uintptr_t, Span> history_;
    std::vector<std::pair<uint64_t, uint64_t>> kept_;
    std::vector<std::string> errors_;
};

}  // namespace vboard
