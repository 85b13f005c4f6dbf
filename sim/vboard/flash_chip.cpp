// NOR flash chip model.
#include "sim/vboard/flash_chip.h"

#include <algorithm>
#include <cstring>

#include "sim/vboard/flash_facts.h"

namespace vboard {

namespace {
// Keeps the chip's bytes and applies the NOR rules and the injected faults to every erase and
// program. Each such operation first passes Operate, which refuses it without power, then charges
// the counters and the board's clock, changes the bytes through Own, copies the changed range to
// the window with Mirror, and ends in CutPowerIfDue. RestoreWindow is the counterpart for writes
// that came in through the window: the chip's bytes win. The faults belong to the caller and are
// read afresh at each operation.
constexpr uint32_t kStuckBytesPerBlock = 32;
constexpr uint8_t kErasedByte = 0xFF;

// A pure bit mixer: equal input gives equal output, which StuckMask relies on to find the same
// stuck bits at every call without storing them.
uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
}
}  // namespace

FlashChip::FlashChip(Region& window, FlashFaults& faults, std::function<void(uint64_t)> wait,
                     const std::vector<uint8_t>& contents)
    : window_(window),
      faults_(faults),
      wait_(std::move(wait)),
      bytes_(contents.begin(),
             contents.begin() + std::min<size_t>(contents.size(), flashhw::kFlashSize)),
      eraseCounts_(flashhw::kFlashSize / flashhw::kBlockSize, 0),
      programCounts_(flashhw::kFlashSize / flashhw::kBlockSize, 0) {
    bytes_.resize(flashhw::kFlashSize, kErasedByte);
    Mirror(0, flashhw::kFlashSize);
}

FlashChip::FlashChip(Region& window, FlashFaults& faults, std::function<void(uint64_t)> wait,
                     const std::vector<uint8_t>* shared)
    : window_(window),
      faults_(faults),
      wait_(std::move(wait)),
      shared_(shared),
      eraseCounts_(flashhw::kFlashSize / flashhw::kBlockSize, 0),
      programCounts_(flashhw::kFlashSize / flashhw::kBlockSize, 0) {
    // A shared image of the wrong size cannot stay shared, since Mirror and the readers index the
    // full flash size; the chip takes its copy at once and pads or cuts that.
    if (shared_->size() != flashhw::kFlashSize) {
        Own().resize(flashhw::kFlashSize, kErasedByte);
    }
    Mirror(0, flashhw::kFlashSize);
}

// Copies the shared image on the first change and then drops the pointer, so Bytes switches to
// bytes_. A reference taken from Bytes before that still shows the shared image, not the chip.
std::vector<uint8_t>& FlashChip::Own() {
    if (shared_ != nullptr) {
        bytes_ = *shared_;
        shared_ = nullptr;
    }
    return bytes_;
}

void FlashChip::Load(const std::vector<uint8_t>& image) {
    std::vector<uint8_t>& bytes = Own();
    std::copy(image.begin(), image.begin() + std::min(image.size(), bytes.size()), bytes.begin());
    Mirror(0, flashhw::kFlashSize);
    ClearCounters();
}

void FlashChip::Patch(uint32_t offset, const void* data, uint32_t n) {
    if (offset >= flashhw::kFlashSize) {
        return;
    }
    n = std::min<uint32_t>(n, flashhw::kFlashSize - offset);
    std::memcpy(Own().data() + offset, data, n);
    Mirror(offset, n);
}

// Leaves operations_ alone, so clearing the counters does not postpone an armed power cut.
void FlashChip::ClearCounters() {
    counters_ = FlashCounters{};
    std::fill(eraseCounts_.begin(), eraseCounts_.end(), 0);
    std::fill(programCounts_.begin(), programCounts_.end(), 0);
}

void FlashChip::Restart() {
    poweredOff_ = false;
    faults_.powerCutAfter.reset();
    operations_ = 0;
}

// The list holds byte offsets of block starts, not block numbers: 0x5123 is looked up as 0x5000,
// and an unaligned entry matches nothing.
bool FlashChip::Listed(const std::vector<uint32_t>& blocks, uint32_t offset) const {
    const uint32_t block = offset / flashhw::kBlockSize * flashhw::kBlockSize;
    return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
}

uint8_t FlashChip::StuckMask(uint32_t offset) const {
    // A stuck block has kStuckBytesPerBlock bytes with one bit that never clears; which ones
    // follows from the seed and the block, so a run repeats exactly.
    const uint32_t block = offset / flashhw::kBlockSize;
    for (uint32_t i = 0; i < kStuckBytesPerBlock; ++i) {
        // Block numbers stay below 4096 and i below 32, so seed, block and i occupy separate bits
        // and no two draws share an input.
        const uint64_t h = Mix(uint64_t(faults_.seed) << 32 ^ uint64_t(block) << 8 ^ i);
        if (h % flashhw::kBlockSize == offset % flashhw::kBlockSize) {
            return uint8_t(1u << (h >> 20 & 7));
        }
    }
    return 0;
}

uint8_t FlashChip::StuckBits(uint32_t offset) const {
    const auto it = faults_.stuckBits.find(offset);
    return it != faults_.stuckBits.end() ? it->second : 0;
}

bool FlashChip::Operate() {
    if (poweredOff_) {
        return false;
    }
    ++operations_;
    return true;
}

void FlashChip::CutPowerIfDue() {
    // The count is taken before this test, so with powerCutAfter 3 the third operation still
    // completes with its own status and the fourth returns NoPower. A value of 0 acts like 1.
    if (faults_.powerCutAfter && operations_ >= *faults_.powerCutAfter) {
        poweredOff_ = true;
        // The cut happened: a saved board starts again without it, so a restart does not cut
        // at the same count once more.
        faults_.powerCutAfter.reset();
    }
}

void FlashChip::Mirror(uint32_t offset, uint32_t n) {
    if (!window_.Materialized()) {
        return;  // the window takes the chip's bytes when it is first reached
    }
    // Reads through Bytes rather than Own, so mirroring never forces the private copy.
    std::memcpy(window_.Data() + offset, Bytes().data() + offset, n);
}

ChipStatus FlashChip::EraseSector(uint32_t offset) {
    if (!Operate()) {
        return ChipStatus::NoPower;
    }
    for (const flashhw::FlashArea& area : flashhw::kFlashAreas) {
        if (offset >= area.offset && offset - area.offset < area.size) {
            RaiseSignalIfDue(faults_, area.name);
        }
    }
    const uint32_t sector = offset / flashhw::kBlockSize;
    ++counters_.erases;
    ++eraseCounts_[sector];
    counters_.chipMicros += kSectorEraseMicros;
    wait_(uint64_t(kSectorEraseMicros));
    ChipStatus status = ChipStatus::Ok;
    if (Listed(faults_.statusFailBlocks, offset)) {
        status = ChipStatus::Failed;  // the erase-fail bit of the status register
    } else {
        std::memset(Own().data() + sector * flashhw::kBlockSize, kErasedByte, flashhw::kBlockSize);
        Mirror(sector * flashhw::kBlockSize, flashhw::kBlockSize);
    }
    CutPowerIfDue();
    return status;
}

ChipStatus FlashChip::Program(uint32_t offset, const uint8_t* data, uint32_t n) {
    if (!Operate()) {
        return ChipStatus::NoPower;
    }
    ++counters_.programs;
    counters_.bytesProgrammed += n;
    for (uint32_t b = offset / flashhw::kBlockSize; b <= (offset + n - 1) / flashhw::kBlockSize;
         ++b) {
        ++programCounts_[b];
    }
    const uint32_t pages = (offset + n - 1) / kPageSize256 - offset / kPageSize256 + 1;
    counters_.chipMicros += pages * kPageProgramMicros;
    wait_(uint64_t(pages * kPageProgramMicros));
    // A program may span blocks; each block's faults apply to its own part.
    ChipStatus status = ChipStatus::Ok;
    for (uint32_t at = offset; at < offset + n;) {
        const uint32_t blockEnd = (at / flashhw::kBlockSize + 1) * flashhw::kBlockSize;
        const uint32_t end = std::min(offset + n, blockEnd);
        if (Listed(faults_.statusFailBlocks, at)) {
            status = ChipStatus::Failed;
        } else if (!Listed(faults_.lyingBlocks, at)) {
            const bool stuck = Listed(faults_.stuckBlocks, at);
            std::vector<uint8_t>& bytes = Own();
            for (uint32_t i = at; i < end; ++i) {
                uint8_t& cell = bytes[i];
                const uint8_t wanted = data[i - offset];
                // Programming can only clear bits; a stuck bit stays 1 whatever is asked.
                const uint8_t keep = uint8_t(cell & ((stuck ? StuckMask(i) : 0) | StuckBits(i)));
                cell = uint8_t((cell & wanted) | keep);
                if (keep != 0 && (wanted & keep) != keep) {
                    status = ChipStatus::Failed;  // the program-fail bit of the status register
                }
            }
            Mirror(at, end - at);
        }
        at = end;
    }
    CutPowerIfDue();
    return status;
}

void FlashChip::RestoreWindow(uint64_t address, uint64_t length) {
    const uint64_t base = window_.Base();
    const uint64_t begin = std::max(address, base);
    const uint64_t end = std::min(address + length, base + flashhw::kFlashSize);
    if (begin >= end || !window_.Materialized()) {
        return;
    }
    const uint32_t offset = uint32_t(begin - base);
    const uint32_t n = uint32_t(end - begin);
    const std::vector<uint8_t>& bytes = Bytes();
    if (std::memcmp(window_.Data() + offset, bytes.data() + offset, n) == 0) {
        return;
    }
    // Counts bytes that differ from the chip, so a write of the value already there goes
    // unnoticed. It must run before Mirror, which wipes out the differences.
    for (uint32_t i = 0; i < n; ++i) {
        counters_.windowWritesDropped += window_.Data()[offset + i] != bytes[offset + i];
    }
    Mirror(offset, n);
}

}  // namespace vboard
