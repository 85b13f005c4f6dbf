// Sparse physical memory: regions by base address, byte access across them.
#include "sim/vboard/physical_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace vboard {

namespace {
// Page alignment keeps atomic access to words such as the FACS lock valid at any offset the
// firmware would choose for them.
constexpr size_t kRegionAlignment = 4096;
}  // namespace

// Storage comes from calloc, so the unique_ptr must give it back with free. The pointer passed
// here is the raw allocation held in storage_, not the page-aligned bytes_, which free would not
// accept.
void Region::FreeDelete::operator()(void* p) const {
    std::free(p);
}

// Eager form: delegates with a null filler and materializes at once, so a failed allocation
// surfaces here as std::bad_alloc and not at the first access.
Region::Region(uint64_t base, uint64_t size, RegionKind kind, std::string name)
    : Region(base, size, kind, std::move(name), nullptr) {
    Materialize();
}

Region::Region(uint64_t base, uint64_t size, RegionKind kind, std::string name, Filler filler)
    : base_(base), size_(size), kind_(kind), name_(std::move(name)), filler_(std::move(filler)) {}

void Region::Materialize() {
    // Zeroed memory from calloc: fresh pages from the system come zeroed without being
    // touched, so a large region costs only the pages that something really uses.
    std::unique_ptr<void, FreeDelete> storage(std::calloc(size_t(size_) + kRegionAlignment, 1));
    if (!storage) {
        throw std::bad_alloc();
    }
    // Rounds the raw address up to the next page boundary: 0x1010 + 0xFFF = 0x200F, masked to
    // 0x2000. The extra page in the allocation leaves room for size_ bytes after that.
    const uintptr_t raw = reinterpret_cast<uintptr_t>(storage.get());
    auto* bytes =
        reinterpret_cast<uint8_t*>((raw + kRegionAlignment - 1) & ~(kRegionAlignment - 1));
    if (filler_) {
        // The filler may reach other regions, never this one: it is not materialized yet.
        const Filler filler = std::move(filler_);
        // A moved-from std::function may hold anything, so it is emptied explicitly.
        filler_ = nullptr;
        filler(bytes);
    }
    storage_ = std::move(storage);
    bytes_ = bytes;
}

// Snapshots the current bytes as the protected value, so the region's contents must be in place
// first. offset + length must lie within the region.
void Region::ProtectReadOnly(uint32_t offset, uint32_t length) {
    ReadOnlyRange range{offset, std::vector<uint8_t>(Data() + offset, Data() + offset + length)};
    readOnly_.push_back(std::move(range));
}

// Both intervals are half-open. With base 0x1000, offset 0x10 and four bytes, the range is 0x1010
// to 0x1013, and a query starting at 0x1014 does not overlap.
bool Region::OverlapsReadOnly(uint64_t address, uint64_t length) const {
    for (const auto& range : readOnly_) {
        const uint64_t begin = base_ + range.offset;
        const uint64_t end = begin + range.value.size();
        if (address < end && begin < address + length) {
            return true;
        }
    }
    return false;
}

void Region::RestoreReadOnly() {
    for (const auto& range : readOnly_) {
        std::memcpy(Data() + range.offset, range.value.data(), range.value.size());
    }
}

// Copies the opposite way to RestoreReadOnly: without this after a side-door write, the next
// restore would bring the old bytes back.
void Region::RefreshReadOnly() {
    for (auto& range : readOnly_) {
        std::memcpy(range.value.data(), Data() + range.offset, range.value.size());
    }
}

// Stored regions never overlap, so only the two neighbours of base matter. Beside a region
// 0x1000-0x1FFF, base 0x2000 passes because End() is not above it, while 0x1800 throws. A size of
// zero is refused with the same exception.
void PhysicalMemory::CheckFree(uint64_t base, uint64_t size, const std::string& name) const {
    auto next = regions_.lower_bound(base);
    const bool overlapsNext = next != regions_.end() && next->second->Base() < base + size;
    const bool overlapsPrevious = next != regions_.begin() && std::prev(next)->second->End() > base;
    if (size == 0 || overlapsNext || overlapsPrevious) {
        throw std::invalid_argument("physical region " + name + " overlaps another region");
    }
}

Region& PhysicalMemory::Add(uint64_t base, uint64_t size, RegionKind kind, std::string name) {
    CheckFree(base, size, name);
    auto region = std::make_unique<Region>(base, size, kind, std::move(name));
    return *regions_.emplace(base, std::move(region)).first->second;
}

Region& PhysicalMemory::AddLazy(uint64_t base, uint64_t size, RegionKind kind, std::string name,
                                Region::Filler filler) {
    CheckFree(base, size, name);
    auto region = std::make_unique<Region>(base, size, kind, std::move(name), std::move(filler));
    return *regions_.emplace(base, std::move(region)).first->second;
}

// Destroys the region and its host memory, so pointers into it end here. base must be a region's
// exact start; another address removes nothing.
void PhysicalMemory::Remove(uint64_t base) {
    regions_.erase(base);
}

// The region before the first one starting above address is the sole candidate; Contains then
// rules out an address past its end.
const Region* PhysicalMemory::Find(uint64_t address) const {
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) {
        return nullptr;
    }
    --it;
    return it->second->Contains(address, 1) ? it->second.get() : nullptr;
}

Region* PhysicalMemory::Find(uint64_t address) {
    return const_cast<Region*>(std::as_const(*this).Find(address));
}

// A range that runs into an adjacent region yields null even when all its bytes are backed.
Region* PhysicalMemory::FindContaining(uint64_t address, uint64_t length) {
    Region* region = Find(address);
    return region != nullptr && region->Contains(address, length) ? region : nullptr;
}

uint64_t PhysicalMemory::NextRegionStart(uint64_t address) const {
    auto it = regions_.upper_bound(address);
    return it == regions_.end() ? UINT64_MAX : it->second->Base();
}

// Each pass covers the longest run inside one region or one gap. Reading 16 bytes at 0x1FF8, with
// a region ending at 0x2000 and nothing above, copies 8 bytes and fills 8 with 0xFF.
void PhysicalMemory::Read(uint64_t address, void* out, size_t n) const {
    auto* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
        const uint64_t at = address + done;
        const Region* region = Find(at);
        if (region == nullptr) {
            const size_t gap = size_t(std::min<uint64_t>(n - done, NextRegionStart(at) - at));
            std::memset(dst + done, kOpenBusByte, gap);
            done += gap;
            continue;
        }
        const size_t chunk = size_t(std::min<uint64_t>(n - done, region->End() - at));
        std::memcpy(dst + done, region->Data() + (at - region->Base()), chunk);
        done += chunk;
    }
}

// Same walk as Read, with gaps skipped. Read-only ranges are not consulted and SoftwareWrote is
// not called here.
void PhysicalMemory::Write(uint64_t address, const void* in, size_t n) {
    const auto* src = static_cast<const uint8_t*>(in);
    size_t done = 0;
    while (done < n) {
        const uint64_t at = address + done;
        Region* region = Find(at);
        if (region == nullptr) {
            done += size_t(std::min<uint64_t>(n - done, NextRegionStart(at) - at));
            continue;
        }
        const size_t chunk = size_t(std::min<uint64_t>(n - done, region->End() - at));
        std::memcpy(region->Data() + (at - region->Base()), src + done, chunk);
        done += chunk;
    }
}

}  // namespace vboard
