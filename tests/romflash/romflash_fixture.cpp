/*
 * Builds capsules, runs test bodies on a simulated board and cross-checks what an update announces
 * against what the flash service was asked to do. CheckThenUpdate performs the check, then keeps a
 * StepAudit alive around the update. The audit collects step records through the board's listener,
 * and its Problems method compares them with the service log entries added since the audit began.
 * OnBoard wraps a test body with allocation accounting that tolerates only the buffers kept for
 * the process.
 */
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
        // The count is copied while the callback is being served, because the global moves on as
        // the update proceeds.
        entries_.push_back(Entry{record, FWXP_block_count});
    });
}

StepAudit::~StepAudit() {
    // The listener captured this object's address, so it has to be replaced before the object goes
    // away.
    board_.Flash().SetStepListener({});
}

std::vector<std::string> StepAudit::Problems(uint32_t start) const {
    // Flash service calls as this board numbers them.
    constexpr uint8_t kBegin = 0x20;
    constexpr uint8_t kErase = 0x22;
    constexpr uint8_t kWrite = 0x23;
    constexpr uint8_t kEnd = 0x24;
    constexpr uint32_t kDataBufferSize = 0x20000;
    std::vector<std::string> problems;
    auto at = [](size_t i, const vboard::StepRecordSeen& r) {
        char text[96];
        std::snprintf(text, sizeof text, "record %zu (command 0x%02X, offset 0x%06X, length 0x%X)",
                      i, r.command, r.offset, r.length);
        return std::string(text);
    };
    // Leaving early also protects the front() and back() calls below, which need at least one
    // entry.
    if (entries_.empty()) {
        return {"no step record reached the callback"};
    }
    // Without a QFBK record the first record sets the expected buffer, so the loop then checks
    // that all others agree with it. With one, the address comes from the board's physical memory
    // instead.
    uint32_t buffer = entries_.front().record.dataBuffer;
    if (const uint64_t qfbk = board_.Flash().FlashBufferRecordAddress(); qfbk != 0) {
        romflash::FlashBufferRecord record;
        board_.ReadPhys(qfbk, &record, sizeof record);
        buffer = record.dataBuffer;
    }
    if (entries_.front().record.command != kBegin) {
        problems.push_back("the first record is not the begin call's");
    }
    if (entries_.back().record.command != kEnd) {
        problems.push_back("the last record is not the end call's");
    }
    uint32_t previous = start;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const vboard::StepRecordSeen& r = entries_[i].record;
        if (r.callback != kHarnessCallback) {
            problems.push_back(at(i, r) + ": callback value differs");
        }
        if (r.command < kBegin || r.command > kEnd) {
            problems.push_back(at(i, r) + ": not a flash-service command");
        }
        if (buffer == 0 || r.dataBuffer != buffer) {
            problems.push_back(at(i, r) + ": data buffer is not the flash data buffer");
        }
        if (r.command == kWrite && (r.length > kDataBufferSize || r.checksum != r.dataChecksum)) {
            problems.push_back(at(i, r) + ": checksum does not match the data");
        }
        // Unsigned subtraction makes a decrease by one wrap: from 5 to 4 gives 0xFFFFFFFF. A step
        // of 0 is accepted too, since several records can belong to one block.
        const uint32_t step = entries_[i].count - previous;
        // A retry shows up as an erase directly after a write at the same offset; only there may
        // the count rise, for example from 4 to 5.
        const bool retry = r.command == kErase && i > 0 &&
                           entries_[i - 1].record.command == kWrite &&
                           entries_[i - 1].record.offset == r.offset;
        if (step != 0 && step != 0xFFFFFFFFu && !(step == 1 && retry)) {
            problems.push_back(at(i, r) + ": block count goes from " + std::to_string(previous) +
                               " to " + std::to_string(entries_[i].count));
        }
        previous = entries_[i].count;
    }
    if (previous != 0) {
        problems.push_back("block count ends at " + std::to_string(previous));
    }
    // Erase and write records, each once (skips repeat the record before them), against the
    // service calls that followed.
    std::vector<vboard::FlashServiceCall> announced;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const vboard::StepRecordSeen& r = entries_[i].record;
        const vboard::StepRecordSeen* before = i > 0 ? &entries_[i - 1].record : nullptr;
        // Only the immediately preceding record counts as a repeat. Erase, write, erase at one
        // offset therefore stays three announced operations, which keeps retries in the
        // comparison.
        const bool repeat = before != nullptr && before->command == r.command &&
                            before->offset == r.offset && before->length == r.length &&
                            before->checksum == r.checksum;
        if (!repeat && (r.command == kErase || r.command == kWrite)) {
            announced.push_back({r.command, r.offset, r.length, 0, 0});
        }
    }
    std::vector<vboard::FlashServiceCall> served;
    const std::vector<vboard::FlashServiceCall> log = board_.Flash().ServiceLog();
    // Starting at the saved log size leaves out calls made before the audit, such as those of an
    // earlier update on the same board.
    for (size_t i = serviceStart_; i < log.size(); ++i) {
        if (log[i].smi == kErase || log[i].smi == kWrite) {
            served.push_back(log[i]);
        }
    }
    const size_t n = std::min(announced.size(), served.size());
    for (size_t i = 0; i < n; ++i) {
        if (announced[i].smi != served[i].smi || announced[i].offset != served[i].offset ||
            announced[i].length != served[i].length) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "step %zu: record 0x%02X at 0x%06X+0x%X, service call 0x%02X at "
                          "0x%06X+0x%X",
                          i, announced[i].smi, announced[i].offset, announced[i].length,
                          served[i].smi, served[i].offset, served[i].length);
            problems.push_back(text);
            // One missing operation shifts every later pair, so only the first mismatch is
            // reported; the size comparison below still runs.
            break;
        }
    }
    if (announced.size() != served.size()) {
        problems.push_back(std::to_string(announced.size()) + " erase and write records for " +
                           std::to_string(served.size()) + " service calls");
    }
    return problems;
}

uint32_t CheckThenUpdate(Bytes& capsule, uint32_t flags) {
    const std::shared_ptr<vboard::Board> board = vboard::Installed();
    const uint32_t check = FWXP_check_bios_image(capsule.data(), kHarnessCallback, flags);
    if (check != FWXP_OK) {
        return check;
    }
    // Read after the check and before the update, this is the value the first record's count is
    // measured against.
    const uint32_t start = FWXP_block_count;
    const uint64_t programs = board->Flash().Counters().programs;
    StepAudit audit(*board);
    const uint32_t result = FWXP_update_bios_firmware(capsule.data(), kHarnessCallback, flags);
    // An update that wrote is audited, unless the power failed under it.
    const bool wrote = !audit.Entries().empty() || board->Flash().Counters().programs != programs;
    // A power cut can end the update before its end record and with blocks still to go, which the
    // audit would report as problems.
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
