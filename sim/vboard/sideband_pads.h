// Pad configuration registers of the chipset's GPIO communities in the sideband window at
// 0xE0000000: the group table, pad identifiers to addresses, and the input level the board
// drives on each pad.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "sim/vboard/physical_memory.h"

namespace vboard {

constexpr uint64_t kSidebandBase = 0xE0000000;
constexpr unsigned kSidebandPidShift = 16;
constexpr uint64_t kSidebandPortSize = 0x10000;

// Pad identifier: group in bits 16-23, pad number in bits 0-7; bits 24-31 carry 0x08.
constexpr unsigned kPadGroupShift = 16;
constexpr uint32_t kPadFieldMask = 0xFF;
constexpr uint32_t kPadIdTag = 0x08000000;
constexpr uint32_t kPadConfigStride = 16;  // bytes of configuration per pad

// First configuration word.
constexpr uint32_t kPadTxState = 1u << 0;
constexpr uint32_t kPadRxState = 1u << 1;  // read-only
constexpr uint32_t kPadRxDisable = 1u << 8;
constexpr uint32_t kPadTxDisable = 1u << 9;
// GPIO mode, reset on platform reset, input buffer on, output driver off.
constexpr uint32_t kPadInputDefault = 0x44000200;
// The same with the output driven low and the input buffer off.
constexpr uint32_t kPadOutputLow = 0x44000100;

struct PadGroup {
    uint8_t pid;            // sideband port of the group's community
    uint16_t configOffset;  // first pad's configuration within the port
    uint8_t padCount;
};
std::span<const PadGroup> PadGroups();
// Physical address of the pad's first configuration word; nullopt outside the table.
std::optional<uint64_t> PadAddress(uint32_t pad);
constexpr uint32_t PadId(uint32_t group, uint32_t number) {
    return kPadIdTag | group << kPadGroupShift | number;
}

struct PadState {
    uint32_t config = kPadInputDefault;  // first configuration word (bit 1 is derived)
    bool input = false;                  // level the board drives on the pad
};

class SidebandPads {
public:
    // Places one device region per community; pads not listed start as PadState{}.
    SidebandPads(PhysicalMemory& memory, const std::map<uint32_t, PadState>& pads);

    std::optional<uint32_t> Config(uint32_t pad) const;
    void SetInput(uint32_t pad, bool level);
    // Pads that differ from PadState{}, for saving the board.
    std::map<uint32_t, PadState> State() const;

private:
    uint32_t* Word(uint32_t pad) const;
    void Refresh(uint32_t pad);
    void RefreshRange(uint64_t address, uint64_t length);

    PhysicalMemory& memory_;
    std::map<uint32_t, bool> levels_;  // by PadId, every pad of the table
};

}  // namespace vboard
