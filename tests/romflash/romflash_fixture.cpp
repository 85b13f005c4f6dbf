#include "tests/romflash/romflash_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sim/vboard/acpi_tables.h"
#include "sim/vboard/flash_firmware.h"
#include "tests/support/scenario.h"

namespace romflash_test {

const nlohmann::ordered_json& DefaultBoard() {
    static const auto profile = vboard::Board::DefaultProfile();
    return profile;
}

namespace {
// AllocatePhysMemory hands out pages from here in order; the secure-flash buffers come first
// when the DSDT names no QFBK, and they live for the process.
constexpr uint64_t kFirstAllocation = 0x60000000;
constexpr uint64_t kSecureBuffersSpan = 0x13000;
constexpr uint32_t kSecureBufferCount = 4;
}  // namespace

// Throws on an unknown name, so a misspelled region stops the test instead of checking the wrong
// range. The reference points into the area table itself.
const vboard::flashhw::FlashArea& Region(const char* name) {
    for (const auto& r : vboard::flashhw::kFlashAreas) {
        if (std::strcmp(r.name, name) == 0) {
            return r;
        }
    }
    throw std::logic_error(name);
}

Bytes CapsuleOfImage(const Bytes& image) {
    return vboard::WrapCapsule(image);
}

Bytes CapsuleOf(const vboard::ImageOptions& options) {
    return CapsuleOfImage(vboard::BuildFlashImage(options));
}

vboard::ImageOptions BoardOptions() {
    vboard::ImageOptions o;
    o.serial = "board 0001";
    return o;
}

void OnBoard(const nlohmann::ordered_json& profile, const std::function<void(vboard::Board&)>& body,
             const std::function<void(vboard::Board&)>& prepare) {
    scenario::WithBoard(
        profile,
        [&](vboard::Board& board) {
            const size_t before = board.OpenAllocations();
            body(board);
            const bool qfbk = board.Flash().FlashBufferRecordAddress() != 0;
            // Without a QFBK record the body may leave either no new allocation or exactly four:
            // starting from 2 open, only 2 or 6 passes.
            const size_t kept = qfbk || board.OpenAllocations() == before ? 0 : kSecureBufferCount;
            EXPECT_EQ(board.OpenAllocations(), before + kept) << "allocations left open";
        },
        [&](vboard::Board& board) {
            // What the library keeps for the process: the DSDT mappings of the QFBK lookup, the
            // firmware's buffers, or the secure-flash buffers it allocated.
            const vboard::AcpiSettings acpi;
            board.KeepMappingsOf(acpi.tablesAddress, vboard::kTablesRegionSize);
            board.KeepMappingsOf(vboard::kFirmwareBufferBase, vboard::kFirmwareBufferSize);
            if (board.Flash().FlashBufferRecordAddress() == 0) {
                board.KeepMappingsOf(kFirstAllocation, kSecureBuffersSpan);
            }
            // Runs after the allowances above are registered, so the choice about the secure-flash
            // buffers reflects the board before prepare changes it.
            if (prepare) {
                prepare(board);
            }
        });
}

StepAudit::StepAudit(vboard::Board& board)
    : board_(board), serviceStart_(board.Flash().ServiceLog().size()) {
    board_.Flash().SetStepListener([this](const vboard::StepRecordSeen& record) {
        entries_.push_back(StepEntry{record, FWXP_block_count});
    });
}

StepAudit::~StepAudit() {
    // The listener captured this object's address, so it has to be replaced before the object goes
    // away.
    board_.Flash().SetStepListener({});
}

std::vector<std::string> StepAudit::Problems(uint32_t start) const {
    StepExpectations expect;
    expect.start = start;
    expect.callback = kHarnessCallback;
    if (const uint64_t qfbk = board_.Flash().FlashBufferRecordAddress(); qfbk != 0) {
        romflash::FlashBufferRecord record;
        board_.ReadPhys(qfbk, &record, sizeof record);
        expect.dataBuffer = record.dataBuffer;
    }
    const std::vector<vboard::FlashServiceCall> log = board_.Flash().ServiceLog();
    const std::vector<vboard::FlashServiceCall> served(
        log.begin() + std::ptrdiff_t(std::min(serviceStart_, log.size())), log.end());
    expect.served = &served;
    return StepProblems(entries_, expect);
}

uint32_t CheckThenUpdate(Bytes& capsule, uint32_t flags, const std::function<void()>& between) {
    const std::shared_ptr<vboard::Board> board = vboard::Installed();
    const uint32_t check = FWXP_check_bios_image(capsule.data(), kHarnessCallback, flags);
    if (check != FWXP_OK) {
        return check;
    }
    if (between) {
        between();
    }
    const uint32_t start = FWXP_block_count;
    const uint64_t programs = board->Flash().Counters().programs;
    StepAudit audit(*board);
    const uint32_t result = FWXP_update_bios_firmware(capsule.data(), kHarnessCallback, flags);
    // An update that wrote is audited, unless the power failed under it.
    const bool wrote = !audit.Entries().empty() || board->Flash().Counters().programs != programs;
    if (wrote && !board->Flash().PoweredOff()) {
        for (const std::string& problem : audit.Problems(start)) {
            ADD_FAILURE() << "step records: " << problem;
        }
    }
    return result;
}

// The counts are indexed by block number from the start of the flash, while the result holds byte
// offsets. With 4 KB blocks, offset 0x6A0000 and size 0x2000 look at entries 0x6A0 and 0x6A1. The
// offset should be block-aligned, because the loop steps from it unchanged, and a size of 0 gives
// an empty list.
std::vector<uint32_t> TouchedBlocks(const std::vector<uint32_t>& counts, uint32_t offset,
                                    uint32_t size) {
    std::vector<uint32_t> blocks;
    for (uint32_t at = offset; at < offset + size; at += vboard::flashhw::kBlockSize) {
        if (counts[at / vboard::flashhw::kBlockSize] != 0) {
            blocks.push_back(at);
        }
    }
    return blocks;
}

}  // namespace romflash_test
