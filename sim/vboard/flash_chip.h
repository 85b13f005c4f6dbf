// The board's 16 MB SPI NOR flash: erased bytes read 0xFF, a program only clears bits, erase
// works on 4 KB sectors. The chip's bytes are authoritative; the memory window at 0xFF000000
// mirrors them once it is materialized (before that it takes the chip's bytes when first
// reached) and is read-only for software.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/vboard/flash_board.h"
#include "sim/vboard/physical_memory.h"

namespace vboard {

// Typical figures of a 128 Mbit SPI NOR part.
constexpr double kSectorEraseMicros = 45000.0;  // 4 KB sector erase
constexpr double kPageProgramMicros = 400.0;    // one 256-byte page
constexpr uint32_t kPageSize256 = 256;

enum class ChipStatus { Ok, Failed, NoPower };

class FlashChip {
public:
    // window: the region at the flash window's base that mirrors the chip; wait advances the
    // board's clock by the chip's busy time; contents: the chip's bytes (the flash's size; a
    // shorter image leaves the rest erased).
    FlashChip(Region& window, FlashFaults& faults, std::function<void(uint64_t)> wait,
              const std::vector<uint8_t>& contents);
    // A chip whose contents are the flash-sized shared image until its first change, when it
    // takes a copy of its own: an image that is only read costs no second 16 MB. The image
    // must outlive the chip.
    FlashChip(Region& window, FlashFaults& faults, std::function<void(uint64_t)> wait,
              const std::vector<uint8_t>* shared);

    const std::vector<uint8_t>& Bytes() const { return shared_ != nullptr ? *shared_ : bytes_; }
    void Load(const std::vector<uint8_t>& image);  // a new chip's contents, counters cleared
    void Patch(uint32_t offset, const void* data, uint32_t n);
    ChipStatus EraseSector(uint32_t offset);  // offset sector-aligned
    ChipStatus Program(uint32_t offset, const uint8_t* data, uint32_t n);
    // After an unmap: puts back window bytes that software changed through a mapping.
    void RestoreWindow(uint64_t address, uint64_t length);

    bool PoweredOff() const { return poweredOff_; }
    void Restart();
    const FlashCounters& Counters() const { return counters_; }
    void ClearCounters();
    void CountRefused() { ++counters_.refusedCommands; }
    const std::vector<uint32_t>& EraseCounts() const { return eraseCounts_; }
    const std::vector<uint32_t>& ProgramCounts() const { return programCounts_; }

private:
    bool Listed(const std::vector<uint32_t>& blocks, uint32_t offset) const;
    uint8_t StuckMask(uint32_t offset) const;  // bits of this byte that stay 1
    uint8_t StuckBits(uint32_t offset) const;  // the bits faults.stuckBits names for this byte
    bool Operate();                            // counts one erase or program against the cut
    void CutPowerIfDue();                      // the cut comes after the operation it counts
    void Mirror(uint32_t offset, uint32_t n);  // into the window, once it is materialized
    std::vector<uint8_t>& Own();               // the bytes, to change them

    Region& window_;
    FlashFaults& faults_;
    std::function<void(uint64_t)> wait_;
    const std::vector<uint8_t>* shared_ = nullptr;  // the contents while unchanged
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> eraseCounts_;
    std::vector<uint32_t> programCounts_;
    FlashCounters counters_;
    uint64_t operations_ = 0;
    bool poweredOff_ = false;
};

}  // namespace vboard
