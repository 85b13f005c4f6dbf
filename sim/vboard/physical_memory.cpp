// Sparse physical memory: regions by base address, byte access across them.
#include "sim/vboard/physical_memory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace vboard {

namespace {
// Page alignment keeps atomic access to words such as the FACS lock valid at any offset the
// firmware would choose for them.
constexpr std::align_val_t kRegionAlignment{4096};
}  // namespace

void Region::AlignedDelete::operator()(uint8_t* p) const {
    ::operator delete[](p, kRegionAlignment);
}

Region::Region(uint64_t base, uint64_t size, RegionKind kind, std::string name)
    : base_(base),
      size_(size),
      kind_(kind),
      name_(std::move(name)),
      bytes_(static_cast<uint8_t*>(::operator new[](size_t(size), kRegionAlignment))) {
    std::memset(bytes_.get(), 0, size_t(size));
}

void Region::ProtectReadOnly(uint32_t offset, uint32_t length) {
    ReadOnlyRange range{
        offset, std::vector<uint8_t>(bytes_.get() + offset, bytes_.get() + offset + length)};
    readOnly_.push_back(std::move(range));
}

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
        std::memcpy(bytes_.get() + range.offset, range.value.data(), range.value.size());
    }
}

void Region::RefreshReadOnly() {
    for (auto& range : readOnly_) {
        std::memcpy(range.value.data(), bytes_.get() + range.offset, range.value.size());
    }
}

Region& PhysicalMemory::Add(uint64_t base, uint64_t size, RegionKind kind, std::string name) {
    auto next = regions_.lower_bound(base);
    const bool overlapsNext = next != regions_.end() && next->second->Base() < base + size;
    const bool overlapsPrevious = next != regions_.begin() && std::prev(next)->second->End() > base;
    if (size == 0 || overlapsNext || overlapsPrevious) {
        throw std::invalid_argument("physical region " + name + " overlaps another region");
    }
    auto region = std::make_unique<Region>(base, size, kind, std::move(name));
    Region& added = *region;
    regions_.emplace(base, std::move(region));
    return added;
}

void PhysicalMemory::Remove(uint64_t base) {
    regions_.erase(base);
}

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

Region* PhysicalMemory::FindContaining(uint64_t address, uint64_t length) {
    Region* region = Find(address);
    return region != nullptr && region->Contains(address, length) ? region : nullptr;
}

uint64_t PhysicalMemory::NextRegionStart(uint64_t address) const {
    auto it = regions_.upper_bound(address);
    return it == regions_.end() ? UINT64_MAX : it->second->Base();
}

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
