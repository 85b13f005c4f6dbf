// Mappings of physical memory: direct pointers, composed copies and their write-back.
#include "sim/vboard/mapping_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace vboard {

namespace {

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

}  // namespace

uint8_t* MappingTable::Map(uint64_t address, uint32_t length, uintptr_t& handle) {
    Mapping mapping{address, length, nullptr, memory_.FindContaining(address, length), {}, {}, {}};
    if (mapping.region != nullptr) {
        mapping.pointer = mapping.region->Data() + (address - mapping.region->Base());
        if (mapping.region->Kind() == RegionKind::Device) {
            mapping.snapshot.assign(mapping.pointer, mapping.pointer + length);
        }
    } else {
        // The range crosses regions or touches unbacked space: hand out a copy composed from
        // the regions and write the bytes the caller changed back at unmap. Only the backed
        // parts are kept as they were: unbacked bytes were open bus, and a window such as PCI
        // configuration space is mostly that.
        mapping.scratch = std::make_unique_for_overwrite<uint8_t[]>(length);
        memory_.Read(address, mapping.scratch.get(), length);
        const uint64_t end = address + length;
        for (uint64_t at = address; at < end;) {
            const Region* region = memory_.Find(at);
            if (region == nullptr) {
                at = std::min(end, memory_.NextRegionStart(at));
                continue;
            }
            const uint64_t chunkEnd = std::min(end, region->End());
            const uint8_t* bytes = mapping.scratch.get() + (at - address);
            mapping.parts.push_back(
                {size_t(at - address), std::vector<uint8_t>(bytes, bytes + (chunkEnd - at))});
            at = chunkEnd;
        }
        mapping.pointer = mapping.scratch.get();
    }
    handle = nextHandle_++;
    history_[handle] = Span{address, address + length, ++sequence_, UINT64_MAX};
    uint8_t* pointer = mapping.pointer;
    open_.emplace(handle, std::move(mapping));
    return pointer;
}

UnmapOutcome MappingTable::Unmap(uintptr_t handle, const void* linear) {
    UnmapOutcome outcome;
    auto it = open_.find(handle);
    if (it == open_.end()) {
        errors_.push_back(
            (closed_.count(handle) != 0 ? "double unmap of handle " : "unmap of unknown handle ") +
            Hex(handle));
        return outcome;
    }
    Mapping& mapping = it->second;
    outcome.address = mapping.address;
    outcome.length = mapping.length;
    if (linear != mapping.pointer) {
        errors_.push_back("unmap of handle " + Hex(handle) + " with address " +
                          Hex(uintptr_t(linear)) + " that is not its mapping of " +
                          Hex(mapping.address));
    }
    std::set<Region*> touchedDevices;
    std::vector<uint8_t> assembled;
    // Compares one region's part of the mapping with what it held at map, a chunk at a time.
    auto settle = [&](Region* region, uint64_t at, uint64_t length) {
        if (region->Kind() == RegionKind::Device) {
            touchedDevices.insert(region);
        }
        const size_t first = size_t(at - mapping.address);
        const uint8_t* before = BytesAtMap(mapping, first, size_t(length), assembled);
        if (std::memcmp(mapping.pointer + first, before, size_t(length)) == 0) {
            return;
        }
        for (size_t i = first; i < first + size_t(length); ++i) {
            const uint8_t now = mapping.pointer[i];
            if (before[i - first] == now) {
                continue;
            }
            const uint64_t address = mapping.address + i;
            if (mapping.scratch) {
                // Only changed bytes go back, so concurrent changes made by others survive.
                region->Data()[address - region->Base()] = now;
            }
            if (region->Kind() == RegionKind::Device) {
                outcome.deviceWrites.push_back({address, now});
            }
        }
    };
    // A direct mapping of RAM keeps no snapshot: the caller wrote the region itself.
    const uint64_t end =
        mapping.address + (mapping.scratch ? mapping.length : mapping.snapshot.size());
    for (uint64_t at = mapping.address; at < end;) {
        Region* region = mapping.region != nullptr ? mapping.region : memory_.Find(at);
        if (region == nullptr) {
            at = std::min(end, memory_.NextRegionStart(at));  // writes to unbacked space go nowhere
            continue;
        }
        const uint64_t chunkEnd = std::min(end, region->End());
        settle(region, at, chunkEnd - at);
        at = chunkEnd;
    }
    for (Region* region : touchedDevices) {
        if (region->OverlapsReadOnly(mapping.address, mapping.length)) {
            region->RestoreReadOnly();
        }
        region->SoftwareWrote(mapping.address, mapping.length);
    }
    history_[handle].closedAt = ++sequence_;
    closed_.insert(handle);
    open_.erase(it);
    outcome.ok = true;
    return outcome;
}

const uint8_t* MappingTable::BytesAtMap(const Mapping& mapping, size_t first, size_t length,
                                        std::vector<uint8_t>& assembled) {
    if (!mapping.scratch) {
        return mapping.snapshot.data() + first;
    }
    for (const SnapshotPart& part : mapping.parts) {
        if (part.offset <= first && first + length <= part.offset + part.bytes.size()) {
            return part.bytes.data() + (first - part.offset);
        }
    }
    // A region came or went while the range was mapped: the bytes it did not back then were
    // open bus.
    assembled.assign(length, kOpenBusByte);
    for (const SnapshotPart& part : mapping.parts) {
        const size_t begin = std::max(first, part.offset);
        const size_t end = std::min(first + length, part.offset + part.bytes.size());
        if (begin < end) {
            std::memcpy(assembled.data() + (begin - first),
                        part.bytes.data() + (begin - part.offset), end - begin);
        }
    }
    return assembled.data();
}

bool MappingTable::IsKept(const Mapping& mapping) const {
    return std::any_of(kept_.begin(), kept_.end(), [&](const auto& range) {
        return mapping.address >= range.first && mapping.address + mapping.length <= range.second;
    });
}

size_t MappingTable::Open() const {
    return size_t(std::count_if(open_.begin(), open_.end(),
                                [&](const auto& entry) { return !IsKept(entry.second); }));
}

size_t MappingTable::Kept() const {
    return open_.size() - Open();
}

uint32_t MappingTable::PeakOverlapping(uint64_t address, uint64_t length) const {
    // Sweep the open and close events of the overlapping mappings in the order they happened.
    std::vector<std::pair<uint64_t, int>> events;
    for (const auto& [handle, span] : history_) {
        if (span.begin < address + length && address < span.end) {
            events.emplace_back(span.openedAt, +1);
            if (span.closedAt != UINT64_MAX) {
                events.emplace_back(span.closedAt, -1);
            }
        }
    }
    std::sort(events.begin(), events.end());
    int current = 0;
    int peak = 0;
    for (const auto& event : events) {
        current += event.second;
        peak = std::max(peak, current);
    }
    return uint32_t(peak);
}

void MappingTable::ForgetClosed() {
    for (auto it = history_.begin(); it != history_.end();) {
        it = it->second.closedAt != UINT64_MAX ? history_.erase(it) : std::next(it);
    }
}

}  // namespace vboard
