// Sparse physical address space of the board: RAM and memory-mapped device regions, each backed
// by host memory that never moves, so mappings can hand out real pointers into it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vboard {

enum class RegionKind { Ram, Device };

// Physical space that no region backs answers all ones, as an open bus does.
constexpr uint8_t kOpenBusByte = 0xFF;

class Region {
public:
    // Fills a lazy region's bytes on their first use.
    using Filler = std::function<void(uint8_t* bytes)>;

    Region(uint64_t base, uint64_t size, RegionKind kind, std::string name);
    // A region whose host memory is allocated and filled only when something first reaches
    // its bytes (a mapping, a physical read or write, Data()): a large region that a process
    // never touches costs nothing. While the filler runs the region is not yet materialized.
    Region(uint64_t base, uint64_t size, RegionKind kind, std::string name, Filler filler);

    uint64_t Base() const { return base_; }
    uint64_t Size() const { return size_; }
    uint64_t End() const { return base_ + size_; }
    RegionKind Kind() const { return kind_; }
    const std::string& Name() const { return name_; }
    bool Contains(uint64_t address, uint64_t length) const {
        return address >= base_ && length <= size_ && address - base_ <= size_ - length;
    }
    uint8_t* Data() {
        if (!bytes_) {
            Materialize();
        }
        return bytes_;
    }
    const uint8_t* Data() const { return const_cast<Region*>(this)->Data(); }
    bool Materialized() const { return bytes_ != nullptr; }

    // Bytes that the hardware does not let software change. Writes through a mapping land in
    // host memory; RestoreReadOnly puts the protected bytes back when the mapping goes.
    void ProtectReadOnly(uint32_t offset, uint32_t length);
    bool OverlapsReadOnly(uint64_t address, uint64_t length) const;
    void RestoreReadOnly();
    // A side-door write changes what the read-only bytes hold.
    void RefreshReadOnly();
    // A device model that derives bits from what software wrote hears of each mapping that
    // touched its region, with the mapped range, when the mapping goes.
    void OnSoftwareWrite(std::function<void(uint64_t address, uint64_t length)> hook) {
        onSoftwareWrite_ = std::move(hook);
    }
    void SoftwareWrote(uint64_t address, uint64_t length) {
        if (onSoftwareWrite_) {
            onSoftwareWrite_(address, length);
        }
    }

private:
    struct FreeDelete {
        void operator()(void* p) const;
    };
    void Materialize();

    struct ReadOnlyRange {
        uint32_t offset;
        std::vector<uint8_t> value;
    };
    uint64_t base_;
    uint64_t size_;
    RegionKind kind_;
    std::string name_;
    std::unique_ptr<void, FreeDelete> storage_;
    uint8_t* bytes_ = nullptr;  // storage_ aligned to a page; null until materialized
    Filler filler_;             // a lazy region's, until it is materialized
    std::vector<ReadOnlyRange> readOnly_;
    std::function<void(uint64_t, uint64_t)> onSoftwareWrite_;
};

class PhysicalMemory {
public:
    // Throws std::invalid_argument when the new region overlaps an existing one.
    Region& Add(uint64_t base, uint64_t size, RegionKind kind, std::string name);
    // A lazy region (see Region): filler gives its bytes the first time they are reached.
    Region& AddLazy(uint64_t base, uint64_t size, RegionKind kind, std::string name,
                    Region::Filler filler);
    void Remove(uint64_t base);
    Region* Find(uint64_t address);
    const Region* Find(uint64_t address) const;
    // The one region that holds the whole range, or null.
    Region* FindContaining(uint64_t address, uint64_t length);
    // Start of the first region above address, or UINT64_MAX: where unbacked space ends.
    uint64_t NextRegionStart(uint64_t address) const;
    // Byte-wise access across regions: unbacked bytes read as open bus and drop writes.
    void Read(uint64_t address, void* out, size_t n) const;
    void Write(uint64_t address, const void* in, size_t n);
    const std::map<uint64_t, std::unique_ptr<Region>>& Regions() const { return regions_; }

private:
    void CheckFree(uint64_t base, uint64_t size, const std::string& name) const;  // or throws

    std::map<uint64_t, std::unique_ptr<Region>> regions_;  // by base
};

}  // namespace vboard
