// The board's firmware flash and the devices around it: the NOR chip behind the flash service
// (SMIs 0x20-0x24 with the 17-byte parameter block), its faults, CMOS, the POST-code port,
// physical allocations and the read-only flash window, all through the stand-ins.
#include <algorithm>

#include "romflash/flash_records.h"
#include "sim/vboard/cmos.h"
#include "sim/vboard/flash_chip.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_image.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using Bytes = std::vector<uint8_t>;
using vboard::flashhw::kBlockSize;

// CMOS and POST ports and the update markers as the board's firmware documents them.
constexpr uint16_t kCmosIndexPort = 0x70;
constexpr uint16_t kCmosDataPort = 0x71;
constexpr uint16_t kPostCodePort = 0x80;
constexpr uint8_t kCmosUpdateMark = 0x6E;
constexpr uint8_t kCmosUpdateInProgress = 0x5A;
constexpr uint8_t kCmosFlashEnd = 0x78;

// It is not 0, so a service that stays silent can never be taken for one that succeeded.
constexpr uint8_t kNoAnswer = 0xEE;  // status left in the parameter block before the SMI
// A block inside FV_DATA, well away from anything the board's image gives meaning to.
constexpr uint32_t kBlock = 0x5A0000;

// Erase and Program go through Service, which prepares the data and the session, and then through
// Raw, which raises the SMI. Flash looks at the chip directly while Window reads through a
// mapping, so a test can compare the two views.
class FlashTest : public BoardTest {
protected:
    // Read anew for each use, since a test may have replaced the board and with it the buffers'
    // addresses.
    romflash::FlashBufferRecord Qfbk() const {
        romflash::FlashBufferRecord record{};
        board_->ReadPhys(board_->Flash().FlashBufferRecordAddress(), &record, sizeof record);
        return record;
    }
    // One flash-service call as the library makes it, announced on the command port; answers
    // the status byte, or kNoAnswer when no handler wrote it. Erases and writes run in a
    // session, which it opens when none is.
    uint8_t Service(uint8_t smi, uint32_t offset, uint32_t length, const Bytes& data = {},
                    bool announce = true, uint32_t protect = 0) {
        // The data must be in the shared buffer before the SMI, because the parameter block
        // carries only the buffer's address. Calls without data leave the buffer alone.
        if (!data.empty()) {
            WriteMapped(Qfbk().dataBuffer, data.data(), uint32_t(data.size()));
        }
        if (smi == vboard::flashhw::kSmiFlashErase || smi == vboard::flashhw::kSmiFlashWrite) {
            OpenSession();
        }
        return Raw(smi, offset, length, announce, protect);
    }
    void OpenSession() {
        // Begin is sent only when no session is open, so a run of erases and writes shares one.
        // Its status is not looked at; a failure shows in the operation that follows.
        if (!board_->Flash().SessionOpen()) {
            Raw(vboard::flashhw::kSmiFlashBegin, 0, 0, false);
        }
    }
    // The call alone: no session opened for it, announced only when asked.
    uint8_t Raw(uint8_t smi, uint32_t offset, uint32_t length, bool announce,
                uint32_t protect = 0) {
        const auto qfbk = Qfbk();
        if (announce) {
            Out8(vboard::flashhw::kFlashCommandPort, smi);
        }
        // The status starts as kNoAnswer and is written with the rest of the block, so an answer
        // left from an earlier call cannot be mistaken for this one's.
        romflash::FlashParamBlock param{qfbk.dataBuffer, protect, offset, length, kNoAnswer};
        WriteMapped(qfbk.paramBlock, &param, sizeof param);
        KvioRegisterSet registers{};
        // The handler finds the parameter block through this register, which holds the block's
        // physical address.
        registers.value[vboard::flashhw::kRegBufferLow] = qfbk.paramBlock;
        // Writing the SMI number to the command port makes the call, so the block and the register
        // must be ready by now.
        SetPortValReg(board_->SmiCommandPort(), smi, 1, registers);
        return ReadMapped(qfbk.paramBlock + offsetof(romflash::FlashParamBlock, status), 1)[0];
    }
    uint8_t Erase(uint32_t offset, uint32_t length = kBlockSize) {
        return Service(vboard::flashhw::kSmiFlashErase, offset, length);
    }
    uint8_t Program(uint32_t offset, const Bytes& data) {
        return Service(vboard::flashhw::kSmiFlashWrite, offset, uint32_t(data.size()), data);
    }
    Bytes Flash(uint32_t offset, uint32_t n) const {
        const Bytes image = board_->Flash().Image();
        return Bytes(image.begin() + offset, image.begin() + offset + n);
    }
    // The same bytes as software sees them through the window.
    Bytes Window(uint32_t offset, uint32_t n) {
        return ReadMapped(vboard::flashhw::kFlashWindowBase + offset, n);
    }
};

// Programming combines old and new bytes with AND, and only an erase brings bits back to 1. This
// holds for the chip as well as for what the window shows.
TEST_F(FlashTest, ProgramOnlyClearsBitsAndEraseSetsTheWholeBlock) {
    ASSERT_EQ(Erase(kBlock), 0);
    EXPECT_EQ(Flash(kBlock, kBlockSize), Bytes(kBlockSize, 0xFF));
    ASSERT_EQ(Program(kBlock + 7, {0xF0, 0x3C, 0xAA}), 0);
    ASSERT_EQ(Program(kBlock + 7, {0x0F, 0xFF, 0x55}), 0) << "no erase needed in between";
    // 0xF0 & 0x0F is 0x00, 0x3C & 0xFF stays 0x3C and 0xAA & 0x55 is 0x00. The 0xFF on either side
    // shows that the program did not spill over.
    EXPECT_EQ(Flash(kBlock + 6, 5), (Bytes{0xFF, 0x00, 0x3C, 0x00, 0xFF}));
    EXPECT_EQ(Window(kBlock + 6, 5), Flash(kBlock + 6, 5));
    // A 4-byte program over an erased field, as the volume signature is written.
    ASSERT_EQ(Program(kBlock + 40, {'_', 'F', 'V', 'H'}), 0);
    EXPECT_EQ(Window(kBlock + 40, 4), (Bytes{'_', 'F', 'V', 'H'}));

    ASSERT_EQ(Erase(kBlock), 0);
    EXPECT_EQ(Window(kBlock, kBlockSize), Bytes(kBlockSize, 0xFF));
    // Reading through the service answers the chip's bytes.
    ASSERT_EQ(Program(kBlock + 0x10, {1, 2, 3, 4}), 0);
    ASSERT_EQ(Service(vboard::flashhw::kSmiFlashRead, kBlock + 0x10, 4), 0);
    EXPECT_EQ(ReadMapped(Qfbk().dataBuffer, 4), (Bytes{1, 2, 3, 4}));
}

TEST_F(FlashTest, EraseTakesWholeBlocksOnlyAndLeavesTheNeighbours) {
    const Bytes before = board_->Flash().Image();
    struct Refused {
        uint32_t offset;
        uint32_t length;
    };
    // In order: an offset inside a block, half a block, no length at all, a start just past the
    // end of the chip, and a range that begins in the last block and runs over the end.
    for (const Refused& r : {Refused{kBlock + 0x800, kBlockSize}, Refused{kBlock, 0x800},
                             Refused{kBlock, 0}, Refused{vboard::flashhw::kFlashSize, kBlockSize},
                             Refused{vboard::flashhw::kFlashSize - kBlockSize, 2 * kBlockSize}}) {
        EXPECT_NE(Erase(r.offset, r.length), 0) << std::hex << r.offset << " " << r.length;
    }
    EXPECT_EQ(board_->Flash().Image(), before) << "a refused erase changes nothing";
    EXPECT_EQ(board_->Flash().Counters().erases, 0u);
    // The five refused calls are counted on their own and do not show up among the erases.
    EXPECT_EQ(board_->Flash().Counters().refusedCommands, 5u);

    ASSERT_EQ(Erase(kBlock, 2 * kBlockSize), 0);
    const Bytes after = board_->Flash().Image();
    // The bytes before and after the two erased blocks are compared with the earlier image, so a
    // range that is off by even one byte fails.
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + kBlock, before.begin()));
    EXPECT_TRUE(std::all_of(after.begin() + kBlock, after.begin() + kBlock + 2 * kBlockSize,
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(after.begin() + kBlock + 2 * kBlockSize, after.end(),
                           before.begin() + kBlock + 2 * kBlockSize));
}

TEST_F(FlashTest, CountsEachBlocksErasesAndProgramsWithTheChipsTime) {
    ASSERT_EQ(Erase(kBlock, 2 * kBlockSize), 0);
    // The program starts 0x100 bytes before the end of the first block, so each of the two blocks
    // receives 0x100 bytes.
    ASSERT_EQ(Program(kBlock + kBlockSize - 0x100, Bytes(0x200, 0x00)), 0);  // spans two blocks
    ASSERT_EQ(Program(kBlock, Bytes(0x10, 0x00)), 0);
    const auto erases = board_->Flash().EraseCounts();
    const auto programs = board_->Flash().ProgramCounts();
    const uint32_t b = kBlock / kBlockSize;
    EXPECT_EQ(erases[b], 1u);
    EXPECT_EQ(erases[b + 1], 1u);
    EXPECT_EQ(std::count_if(erases.begin(), erases.end(), [](uint32_t n) { return n != 0; }), 2);
    // The first block is touched by both programs and the second only by the one that spans them.
    EXPECT_EQ(programs[b], 2u);
    EXPECT_EQ(programs[b + 1], 1u);
    const vboard::FlashCounters c = board_->Flash().Counters();
    // Erases are counted per block, so one call for two blocks gives 2. Programs are counted per
    // call, so the one that spans two blocks still counts once.
    EXPECT_EQ(c.erases, 2u);
    EXPECT_EQ(c.programs, 2u);
    EXPECT_EQ(c.bytesProgrammed, 0x210u);
    // Time is charged per page programmed: the spanning program fills two pages and the short one
    // a third, which makes three page times for two calls.
    EXPECT_DOUBLE_EQ(c.chipMicros, 2 * vboard::kSectorEraseMicros + 3 * vboard::kPageProgramMicros);

    // The totals and the counts per block are cleared together.
    board_->Flash().ClearCounters();
    EXPECT_EQ(board_->Flash().Counters().erases, 0u);
    EXPECT_EQ(board_->Flash().EraseCounts()[b], 0u);
    EXPECT_EQ(board_->Flash().ProgramCounts()[b], 0u);
}

// The block faults: what a program of zeros leaves, and what the status says.
struct BlockFault {
    const char* name;
    // A pointer to member that picks the fault list the test adds its block to, so one test body
    // serves all the faults.
    std::vector<uint32_t> vboard::FlashFaults::*list;
    bool eraseFails;
    bool programFails;
    bool programWorks;  // every byte became 0
};

class FlashBlockFault : public FlashTest, public ::testing::WithParamInterface<BlockFault> {};

TEST_P(FlashBlockFault, ShowsInTheBytesAndTheStatus) {
    const BlockFault& f = GetParam();
    // The block is erased before the fault is set, so it starts as 0xFF throughout and each zero
    // byte counted later comes from the program.
    ASSERT_EQ(Erase(kBlock), 0);
    (board_->Flash().Faults().*f.list).push_back(kBlock);
    EXPECT_EQ(Erase(kBlock) != 0, f.eraseFails);
    EXPECT_EQ(Program(kBlock, Bytes(kBlockSize, 0x00)) != 0, f.programFails);
    const Bytes bytes = Flash(kBlock, kBlockSize);
    const auto zeros = std::count(bytes.begin(), bytes.end(), 0);
    if (f.programWorks) {
        EXPECT_EQ(zeros, kBlockSize);
    } else if (f.list == &vboard::FlashFaults::stuckBlocks) {
        // Only bytes that became exactly 0 are counted, so fewer than 64 bytes may have kept a
        // bit.
        EXPECT_GT(zeros, kBlockSize - 64) << "a few stuck bits, the rest programmed";
        EXPECT_LT(zeros, kBlockSize);
    } else {
        EXPECT_EQ(zeros, 0) << "nothing changed";
    }
    // The block next to it works.
    ASSERT_EQ(Erase(kBlock + kBlockSize), 0);
    // A fault belongs to the listed block alone, so the same service must still erase and program
    // its neighbour.
    EXPECT_EQ(Program(kBlock + kBlockSize, {0x00}), 0);
    EXPECT_EQ(Flash(kBlock + kBlockSize, 1), Bytes{0x00});
}

// Stuck blocks erase normally but report a failed program, lying blocks report success while
// nothing is programmed, and status-fail blocks report failure for both operations.
INSTANTIATE_TEST_SUITE_P(
    Faults, FlashBlockFault,
    ::testing::Values(BlockFault{"Stuck", &vboard::FlashFaults::stuckBlocks, false, true, false},
                      BlockFault{"Lying", &vboard::FlashFaults::lyingBlocks, false, false, false},
                      BlockFault{"StatusFail", &vboard::FlashFaults::statusFailBlocks, true, true,
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashTest, StuckBitsFollowTheSeedAndHoldInAProgramThatSpansBlocks) {
    auto stuckBytes = [&](uint32_t seed) {
        // Every run starts on a new board, so the seed is the only thing that differs between the
        // results.
        Use(vboard::Board::DefaultProfile());
        board_->Flash().Faults().seed = seed;
        board_->Flash().Faults().stuckBlocks = {kBlock + kBlockSize};
        // The program that follows is one block long but starts in the middle of the good block,
        // so half of it lands in each block.
        EXPECT_EQ(Erase(kBlock, 2 * kBlockSize), 0);
        // Starts in the good block and runs into the stuck one.
        EXPECT_NE(Program(kBlock + kBlockSize / 2, Bytes(kBlockSize, 0x00)), 0);
        return Flash(kBlock, 2 * kBlockSize);
    };
    const Bytes first = stuckBytes(7);
    EXPECT_EQ(stuckBytes(7), first) << "the same seed sticks the same bits";
    EXPECT_NE(stuckBytes(8), first);
    EXPECT_TRUE(std::all_of(first.begin() + kBlockSize / 2, first.begin() + kBlockSize,
                            [](uint8_t b) { return b == 0; }))
        << "the good block is programmed";
    // The search stops at the middle of the stuck block, where the program ended. The erased bytes
    // beyond it are 0xFF anyway and would satisfy the check without any stuck bit.
    EXPECT_TRUE(std::any_of(first.begin() + kBlockSize, first.begin() + 3 * kBlockSize / 2,
                            [](uint8_t b) { return b != 0; }))
        << "the stuck block keeps bits set";
}

// Silence differs from failure: the status byte keeps kNoAnswer, the flash does not change and the
// service log stays empty. Once the fault is lifted the same call works on the same board.
TEST_F(FlashTest, SilentServiceLeavesTheParameterBlockAsWritten) {
    board_->Flash().Faults().serviceSilent = true;
    const Bytes before = Flash(kBlock, kBlockSize);
    EXPECT_EQ(Erase(kBlock), kNoAnswer);
    EXPECT_EQ(Program(kBlock, {0x00}), kNoAnswer);
    EXPECT_EQ(Flash(kBlock, kBlockSize), before);
    EXPECT_TRUE(board_->Flash().ServiceLog().empty());
    board_->Flash().Faults().serviceSilent = false;
    EXPECT_EQ(Erase(kBlock), 0);
    const auto log = board_->Flash().ServiceLog();
    ASSERT_FALSE(log.empty());
    // The last entry is checked and not the first, since Erase may have to open a session before
    // its own call.
    EXPECT_EQ(log.back().smi, vboard::flashhw::kSmiFlashErase);
    EXPECT_EQ(log.back().status, 0);
}

TEST_F(FlashTest, PowerCutStopsTheBoardAndARestartKeepsTheFlashAndCmos) {
    // The count covers erases and programs. The SMI that opens the session does not use it up, so
    // the erase and the first program both complete.
    board_->Flash().Faults().powerCutAfter = 2;
    SetPortVal(kCmosIndexPort, kCmosUpdateMark, 1);
    SetPortVal(kCmosDataPort, kCmosUpdateInProgress, 1);
    ASSERT_EQ(Erase(kBlock), 0);
    ASSERT_EQ(Program(kBlock, {0x12, 0x34}), 0) << "the second operation still completes";
    EXPECT_TRUE(board_->Flash().PoweredOff());
    EXPECT_EQ(Erase(kBlock), kNoAnswer);
    EXPECT_EQ(Program(kBlock + 2, {0x00}), kNoAnswer);
    // The two calls made after the cut did not reach the chip, so the total is still 2.
    EXPECT_EQ(board_->Flash().Counters().erases + board_->Flash().Counters().programs, 2u);
    // The third byte is still erased, which shows that the program at kBlock + 2 was lost.
    EXPECT_EQ(Flash(kBlock, 3), (Bytes{0x12, 0x34, 0xFF}));

    board_->Flash().Restart();
    EXPECT_FALSE(board_->Flash().PoweredOff());
    EXPECT_FALSE(board_->Flash().Faults().powerCutAfter.has_value()) << "the cut is disarmed";
    EXPECT_EQ(Flash(kBlock, 3), (Bytes{0x12, 0x34, 0xFF}));
    EXPECT_EQ(board_->Flash().Cmos(kCmosUpdateMark), kCmosUpdateInProgress);
    // Four erases are more than the old limit of two, so a cut that was still armed would stop
    // this loop.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Erase(kBlock), 0);
    }
}

TEST_F(FlashTest, CmosAnswersThroughItsIndexAndDataPorts) {
    // The index port selects a byte and the data port accesses it, so the index must always be
    // written first.
    auto write = [](uint8_t index, uint8_t value) {
        SetPortVal(kCmosIndexPort, index, 1);
        SetPortVal(kCmosDataPort, value, 1);
    };
    auto read = [](uint8_t index) {
        SetPortVal(kCmosIndexPort, index, 1);
        return In(kCmosDataPort, 1);
    };
    write(kCmosUpdateMark, 0x5A);
    // 0x80 | 0x78 puts 0xF8 on the port, but the byte selected is 0x78, as the read without bit 7
    // confirms.
    write(0x80 | kCmosFlashEnd, 0x11);  // bit 7 masks the NMI, not the index
    EXPECT_EQ(read(kCmosUpdateMark), 0x5Au);
    EXPECT_EQ(read(kCmosFlashEnd), 0x11u);
    EXPECT_EQ(board_->Flash().Cmos(kCmosFlashEnd), 0x11);
    write(vboard::kCmosStatusD, 0x00);
    EXPECT_EQ(read(vboard::kCmosStatusD), vboard::kCmosRamValid) << "status D is read-only";
    EXPECT_EQ(In(kCmosIndexPort, 1), 0xFFu) << "the index register is write-only";
    const auto writes = board_->Flash().CmosWrites();
    // The write to status D is logged although it had no effect, which makes three entries. The
    // logged index of the second has bit 7 removed.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], (std::pair<uint8_t, uint8_t>{kCmosUpdateMark, 0x5A}));
    EXPECT_EQ(writes[1], (std::pair<uint8_t, uint8_t>{kCmosFlashEnd, 0x11}));
}

TEST_F(FlashTest, CmosBytesComeFromTheProfileAndSurviveASave) {
    SetPortVal(kCmosIndexPort, 0x40, 1);
    SetPortVal(kCmosDataPort, 0xA5, 1);
    // The state is saved from the old board before Use puts the new one in its place, so the byte
    // can only have come through the profile.
    Use(board_->SaveState());
    EXPECT_EQ(board_->Flash().Cmos(0x40), 0xA5);
    EXPECT_TRUE(board_->Flash().CmosWrites().empty()) << "loading the profile is not logged";
}

TEST_F(FlashTest, PostCodesAreLoggedAndTheLastReadsBack) {
    // Before any code has been written the port reads 0xFF.
    EXPECT_EQ(In(kPostCodePort, 1), 0xFFu);
    for (uint8_t code : {0xF0, 0xDD, 0xFF}) {
        Out8(kPostCodePort, code);
    }
    EXPECT_EQ(board_->Flash().PostCodes(), (Bytes{0xF0, 0xDD, 0xFF}));
    // The last code above was 0xFF, the same as the untouched port reads, so another value is
    // needed to show that the port really gives back what was written.
    Out8(kPostCodePort, 0xCC);
    EXPECT_EQ(In(kPostCodePort, 1), 0xCCu);
    board_->Flash().ClearCounters();
    EXPECT_TRUE(board_->Flash().PostCodes().empty());
}

TEST_F(FlashTest, AllocationsLieBelowFourGibAndAreCountedUntilFreed) {
    EXPECT_EQ(board_->OpenAllocations(), 0u);
    uintptr_t first = 0;
    uintptr_t second = 0;
    // The return value is the block's physical address; the value stored through the pointer is
    // the handle that frees it.
    const uintptr_t a = AllocatePhysMemory(0x11000, &first);
    const uintptr_t b = AllocatePhysMemory(17, &second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(first, second);
    for (uint64_t address : {uint64_t(a), uint64_t(b)}) {
        // The larger size is used for both blocks, which is stricter than the 17-byte one needs.
        EXPECT_LT(address + 0x11000, uint64_t(1) << 32);
        EXPECT_EQ(address % 0x1000, 0u);
    }
    EXPECT_GE(uint64_t(b), uint64_t(a) + 0x11000) << "blocks do not overlap";
    EXPECT_EQ(board_->OpenAllocations(), 2u);
    // The block is memory that maps and keeps what is written.
    WriteMapped(a + 0x10FF0, "allocated", 9);
    // Offset 0x10FF0 is in the last 16 bytes of the 0x11000 allocated, so the block is usable up
    // to its end.
    EXPECT_EQ(ReadMapped(a + 0x10FF0, 9), (Bytes{'a', 'l', 'l', 'o', 'c', 'a', 't', 'e', 'd'}));

    // Starts at 1 so that the 0 found afterwards shows that the failed call cleared it.
    uintptr_t none = 1;
    EXPECT_EQ(AllocatePhysMemory(0, &none), 0u);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(board_->OpenAllocations(), 2u);

    EXPECT_EQ(FreePhysMemory(first), 1);
    EXPECT_EQ(board_->OpenAllocations(), 1u);
    EXPECT_EQ(FreePhysMemory(first), 0) << "a second free is refused";
    EXPECT_EQ(FreePhysMemory(second), 1);
    EXPECT_EQ(board_->OpenAllocations(), 0u);
}

TEST_F(FlashTest, WritesThroughTheWindowAreUndoneAtUnmap) {
    const uint32_t at = vboard::kIdLocatorOffset;
    // Taken from the chip before the mapping, as the reference for both views after the unmap.
    const Bytes before = Flash(at, 16);
    uintptr_t handle = 0;
    auto* p = static_cast<uint8_t*>(
        MapPhysToLin(uintptr_t(vboard::flashhw::kFlashWindowBase + at), 16, &handle));
    ASSERT_NE(p, nullptr);
    std::fill(p, p + 16, uint8_t(0x00));
    UnmapPhysicalMemory(handle, p);
    EXPECT_EQ(Window(at, 16), before);
    EXPECT_EQ(Flash(at, 16), before);
    // Zeros are written, so bytes that were already 0 do not change and are not counted as
    // dropped; the expected number is that of the nonzero bytes before.
    EXPECT_EQ(board_->Flash().Counters().windowWritesDropped,
              uint64_t(std::count_if(before.begin(), before.end(), [](uint8_t b) { return b; })));
    EXPECT_EQ(board_->OpenMappings(), 0u);
}

}  // namespace
}  // namespace simtest
