// GPIO pads: configuration words in the community register blocks, and the receive state that
// follows the pin.
#include "sim/vboard/sideband_pads.h"

#include <array>
#include <cstring>
#include <set>

namespace vboard {

namespace {

// Keeps one configuration word per GPIO pad in device memory and derives its receive bit from the
// pin. A pad identifier selects a row of this table by its group number, and the row gives the
// address of the word. Software writes and SetInput both end in Refresh, which recomputes the bit
// from the word and the stored board level. Reordering rows would renumber the groups.
constexpr std::array<PadGroup, 20> kGroups = {{
    {0x6E, 0x700, 25}, {0x6E, 0x890, 23}, {0x6E, 0xA00, 12}, {0x6E, 0xAC0, 27}, {0x6E, 0xC70, 8},
    {0x6D, 0x700, 24}, {0x6D, 0x880, 8},  {0x6D, 0x900, 24}, {0x6C, 0x700, 17}, {0x6B, 0x700, 9},
    {0x6B, 0x790, 16}, {0x6B, 0x890, 24}, {0x6B, 0xA10, 84}, {0x6A, 0x700, 8},  {0x6A, 0x780, 23},
    {0x6A, 0x8F0, 15}, {0x6A, 0x9E0, 24}, {0x69, 0x700, 25}, {0x69, 0x890, 9},  {0x69, 0x920, 14},
}};

// PadAddress ignores bits 8-15 and 24-31, but levels_ is keyed by the exact PadId, so 0x00010002
// must become 0x08010002 before a lookup.
uint32_t Normalised(uint32_t pad) {
    return PadId((pad >> kPadGroupShift) & kPadFieldMask, pad & kPadFieldMask);
}

}  // namespace

std::span<const PadGroup> PadGroups() {
    return kGroups;
}

std::optional<uint64_t> PadAddress(uint32_t pad) {
    const uint32_t group = (pad >> kPadGroupShift) & kPadFieldMask;
    const uint32_t number = pad & kPadFieldMask;
    if (group >= kGroups.size() || number >= kGroups[group].padCount) {
        return std::nullopt;
    }
    const PadGroup& g = kGroups[group];
    // Group 1, pad 2 has port 0x6E and offset 0x890 + 2 * 16 = 0x8B0, which gives 0xE06E08B0.
    return kSidebandBase | uint64_t(g.pid) << kSidebandPidShift |
           uint16_t(g.configOffset + number * kPadConfigStride);
}

SidebandPads::SidebandPads(PhysicalMemory& memory, const std::map<uint32_t, PadState>& pads)
    : memory_(memory) {
    // Several groups share a port; the set makes sure its region is added once.
    std::set<uint8_t> pids;
    for (const PadGroup& g : kGroups) {
        pids.insert(g.pid);
    }
    for (uint8_t pid : pids) {
        Region& region = memory_.Add(kSidebandBase | uint64_t(pid) << kSidebandPidShift,
                                     kSidebandPortSize, RegionKind::Device, "GPIO community");
        // The callback captures this, so the object must stay at its address while the region can
        // call it.
        region.OnSoftwareWrite(
            [this](uint64_t address, uint64_t length) { RefreshRange(address, length); });
    }
    for (uint32_t group = 0; group < kGroups.size(); ++group) {
        for (uint32_t number = 0; number < kGroups[group].padCount; ++number) {
            const uint32_t pad = PadId(group, number);
            auto it = pads.find(pad);
            const PadState state = it != pads.end() ? it->second : PadState{};
            *Word(pad) = state.config;
            levels_[pad] = state.input;
            // Runs after the word and level are stored, because it derives bit 1 from both and
            // overrides what the given config held there.
            Refresh(pad);
        }
    }
}

// The pad must be in the table and its region already added, since neither lookup is checked.
uint32_t* SidebandPads::Word(uint32_t pad) const {
    const uint64_t address = *PadAddress(pad);
    Region* region = memory_.Find(address);
    return reinterpret_cast<uint32_t*>(region->Data() + (address - region->Base()));
}

void SidebandPads::Refresh(uint32_t pad) {
    uint32_t& word = *Word(pad);
    // The receive state is the pin after the input buffer: the driven output level while the
    // output driver is on, the board's level otherwise, and 0 with the input buffer off.
    const bool pin = (word & kPadTxDisable) == 0 ? (word & kPadTxState) != 0 : levels_[pad];
    const bool rx = (word & kPadRxDisable) == 0 && pin;
    // With the default 0x44000200 and a high input, the word becomes 0x44000202.
    word = rx ? word | kPadRxState : word & ~kPadRxState;
}

void SidebandPads::RefreshRange(uint64_t address, uint64_t length) {
    for (auto& [pad, level] : levels_) {
        const uint64_t at = *PadAddress(pad);
        // Any overlap with the four bytes counts, so a one-byte write to the middle of the word
        // also refreshes it.
        if (at < address + length && address < at + sizeof(uint32_t)) {
            Refresh(pad);
        }
    }
}

std::optional<uint32_t> SidebandPads::Config(uint32_t pad) const {
    if (!PadAddress(pad)) {
        return std::nullopt;
    }
    return *Word(Normalised(pad));
}

void SidebandPads::SetInput(uint32_t pad, bool level) {
    if (PadAddress(pad)) {
        levels_[Normalised(pad)] = level;
        Refresh(Normalised(pad));
    }
}

std::map<uint32_t, PadState> SidebandPads::State() const {
    std::map<uint32_t, PadState> changed;
    for (const auto& [pad, level] : levels_) {
        // The derived bit is masked out so that it alone can't make a pad count as changed.
        const PadState state{*Word(pad) & ~kPadRxState, level};
        if (state.config != PadState{}.config || state.input) {
            changed[pad] = state;
        }
    }
    return changed;
}

}  // namespace vboard
