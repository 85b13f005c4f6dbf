// What an update leaves on the firmware's side, end to end: the flash service's session from
// the begin call to the end call with every erase and write announced and allowed, the CMOS
// marks and the POST codes of each flag set, and a session or a refused call left behind
// failing the scenario.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "romflash/internal.h"
#include "tests/romflash/romflash_fixture.h"

using namespace romflash_test;
using vboard::Board;

namespace {

// Flash service calls, CMOS and POST ports as the board's firmware documents them.
constexpr uint8_t kBegin = 0x20;
constexpr uint8_t kRead = 0x21;
constexpr uint8_t kErase = 0x22;
constexpr uint8_t kWrite = 0x23;
constexpr uint8_t kEnd = 0x24;
constexpr uint16_t kCmosIndexPort = 0x70;
constexpr uint16_t kCmosDataPort = 0x71;
constexpr uint8_t kCmosUpdateMark = 0x6E;
constexpr uint8_t kCmosFlashEnd = 0x78;

using CmosWrites = std::vector<std::pair<uint8_t, uint8_t>>;
// The mark goes up to 0x5A before the regions, 0x78 is cleared at the end call, the mark
// comes down after the last POST code.
const CmosWrites kUpdateCmos = {{0x6E, 0x5A}, {0x78, 0x00}, {0x6E, 0x00}};

bool ClearNv(const vboard::FlashServiceCall& call) {
    return call.smi == kRead && call.length == 0;
}

struct OrderCase {
    const char* name;
    uint32_t flags;
    Bytes post;  // the write phase's POST codes, the same in the check and the update
};

class UpdateOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(UpdateOrder, OneAnnouncedSessionAndTheMarksOfTheFlags) {
    const OrderCase c = GetParam();
    OnBoard(Board::DefaultProfile(), [&](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions o;
        o.version = "18.26";
        o.changedRegion = "NVRAM";
        Bytes capsule = CapsuleOfImage(vboard::BuildFlashImage(o));
        // 0x78 holds something from an earlier start; the update clears it.
        SetPortVal(kCmosIndexPort, kCmosFlashEnd, 1);
        SetPortVal(kCmosDataPort, 0x11, 1);
        board.Flash().ClearCounters();

        ASSERT_EQ(FWXP_check_bios_image(capsule.data(), kHarnessCallback, c.flags), FWXP_OK);
        for (const auto& call : board.Flash().ServiceLog()) {
            EXPECT_TRUE(ClearNv(call)) << "a check makes no other flash-service call";
        }
        EXPECT_EQ(board.Flash().PostCodes(), c.post);
        EXPECT_EQ(board.Flash().CmosWrites(), kUpdateCmos);
        board.Flash().ClearCounters();

        ASSERT_EQ(CheckThenUpdate(capsule, c.flags), FWXP_OK);
        // The update's calls; the ClearNV requests go without a session or announcement.
        std::vector<vboard::FlashServiceCall> log;
        for (const auto& call : board.Flash().ServiceLog()) {
            if (!ClearNv(call)) {
                log.push_back(call);
            }
        }
        ASSERT_GE(log.size(), 3u);
        Bytes announced;
        size_t begins = 0;
        size_t ends = 0;
        for (const auto& call : log) {
            begins += call.smi == kBegin;
            ends += call.smi == kEnd;
            if (call.smi == kRead || call.smi == kErase || call.smi == kWrite) {
                announced.push_back(call.smi);
            }
            EXPECT_EQ(call.status, 0) << std::hex << int(call.smi) << " at " << call.offset;
        }
        EXPECT_EQ(log.front().smi, kBegin);
        EXPECT_EQ(log.back().smi, kEnd);
        EXPECT_EQ(begins, 1u);
        EXPECT_EQ(ends, 1u);
        EXPECT_EQ(board.Flash().FlashCommandPortLog(), announced)
            << "each read, erase and write announced on the command port, nothing else";
        // Check and update, each with its own marks.
        Bytes post = c.post;
        post.insert(post.end(), c.post.begin(), c.post.end());
        EXPECT_EQ(board.Flash().PostCodes(), post);
        CmosWrites cmos = kUpdateCmos;
        cmos.insert(cmos.end(), kUpdateCmos.begin(), kUpdateCmos.end());
        EXPECT_EQ(board.Flash().CmosWrites(), cmos);
        EXPECT_EQ(board.Flash().Cmos(kCmosFlashEnd), 0);
        EXPECT_EQ(board.Flash().Cmos(kCmosUpdateMark), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Flags, UpdateOrder,
    ::testing::Values(
        OrderCase{"Full",
                  0,
                  {0xF0, 0xFE, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF8, 0xE1, 0xFA, 0xFB, 0xFC, 0xFF}},
        OrderCase{"FullWithBackupWhole",
                  0x400,
                  {0xF0, 0xFE, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF8, 0xE2, 0xFA, 0xFB, 0xFC, 0xFF}},
        OrderCase{"PartialSicfOnly", 0x100, {0xF0, 0xE1, 0xFF}},
        OrderCase{"PartialClearNv", 0x100 | 0x800, {0xF0, 0xE1, 0xFA, 0xFB, 0xFF}},
        OrderCase{"PartialNoBsa", 0x100 | 0x1000, {0xF0, 0xFE, 0xE1, 0xFC, 0xFF}},
        OrderCase{"PartialBackupWhole", 0x100 | 0x400, {0xF0, 0xE2, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bodies that break the service's rules through the library's own flash operations; the
// scenario has to fail on each.
void LeaveTheSessionOpen() {
    OnBoard(Board::DefaultProfile(), [](Board&) {
        ASSERT_EQ(romflash::open_flash_access(), FWXP_OK);
        romflash::flash_begin();
        romflash::close_flash_access();
    });
}

void WriteIntoMe() {
    OnBoard(Board::DefaultProfile(), [](Board&) {
        ASSERT_EQ(romflash::open_flash_access(), FWXP_OK);
        romflash::flash_begin();
        const uint8_t zeros[16] = {};
        romflash::flash_write(0x1000, sizeof zeros, zeros);
        romflash::flash_end();
        romflash::close_flash_access();
    });
}

void WriteTheStoreWithoutTheWord() {
    OnBoard(Board::DefaultProfile(), [](Board&) {
        ASSERT_EQ(romflash::open_flash_access(), FWXP_OK);
        romflash::flash_begin();
        const uint8_t zeros[16] = {};
        romflash::flash_write(0x564000, sizeof zeros, zeros);
        romflash::flash_end();
        romflash::close_flash_access();
    });
}

TEST(FlashServiceRules, BrokenRulesFailTheScenario) {
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(LeaveTheSessionOpen(), "a flash session was left open");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(WriteIntoMe(),
                                           "into ME, locked by the flash descriptor");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(WriteTheStoreWithoutTheWord(), "into the SICF store");
}

TEST(FlashServiceRules, TheStoreTakesTheLibrarysProtectedWrite) {
    OnBoard(Board::DefaultProfile(), [](Board& board) {
        ASSERT_EQ(romflash::open_flash_access(), FWXP_OK);
        romflash::flash_begin();
        const uint8_t zeros[16] = {};
        romflash::protected_write = 1;
        romflash::flash_write(0x564000, sizeof zeros, zeros);
        romflash::protected_write = 0;
        romflash::flash_end();
        romflash::close_flash_access();
        const auto log = board.Flash().ServiceLog();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[1].protect, 0x80000000u);
        EXPECT_EQ(log[1].status, 0);
        const Bytes after = board.Flash().Image();
        EXPECT_EQ(Bytes(after.begin() + 0x564000, after.begin() + 0x564010), Bytes(16, 0x00));
    });
}

}  // namespace
