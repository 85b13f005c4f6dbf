// The wait for the SMBus controller's in-use flag is bounded in time: another owner that keeps
// the flag makes a transaction give up after about a second, however long each poll's delay
// lasts, and across the tick counter's wrap.
#include <gtest/gtest.h>

#include "platform/smbus.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using vboard::Board;

constexpr uint64_t kHoldForeverUs = uint64_t(1) << 50;

TEST(SmbusInUseWait, GivesUpAfterASecondOfBoardTime) {
    for (uint64_t msBeforeWrap : {uint64_t(0), uint64_t(400)}) {
        SCOPED_TRACE(msBeforeWrap);
        auto profile = Board::DefaultProfile();
        if (msBeforeWrap != 0) {
            profile["clockUs"] = ((uint64_t(1) << 32) - msBeforeWrap) * 1000;
        }
        WithBoard(profile, [](Board& board) {
            uint8_t value = 0;
            ASSERT_TRUE(SmbusTryReadByte(0x20, 0x1D, &value));  // the base is found
            board.HoldSmbusInUse(kHoldForeverUs);
            const uint64_t start = board.NowUs();
            EXPECT_EQ(SmbusWriteByte(0x20, 0x14, 0x77), SMBUS_ERROR);
            const uint64_t tookUs = board.NowUs() - start;
            EXPECT_GE(tookUs, 1000000u);
            EXPECT_LE(tookUs, 1003000u);
            EXPECT_NE(board.SmbusRegister(0x20, 0x14), 0x77);
        });
    }
}

}  // namespace
