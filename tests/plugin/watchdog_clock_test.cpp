// The "Watch Dog Timer" item against a watchdog that runs on the board clock: armed, it resets
// the board when its count runs out; disarmed from armed, it stays quiet and its mode field is
// clear.
#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;

constexpr uint32_t kWatchdog = 0x11060007;
constexpr uint64_t kSecondUs = 1'000'000;

TEST(WatchdogClock, ArmedTimerResetsTheBoardWhenItsCountRunsOut) {
    // A mode field left at another value (0xF1: bits 4:3 = 10) must be replaced, not ORed.
    for (const uint8_t modeBefore : {uint8_t(0xE1), uint8_t(0xF1)}) {
        SCOPED_TRACE(int(modeBefore));
        WithBoard(Default(), [&](vboard::Board& board) {
            board.SetSioRegister(0x0D, 0xF0, modeBefore);
            PluginHost host;
            ASSERT_EQ(host.Set(kWatchdog, 30, 0).status, ITEM_STATUS_OK);
            board.AdvanceUs(29 * kSecondUs);
            EXPECT_TRUE(board.BoardResets().empty()) << "one second left";
            EXPECT_EQ(board.SioRegister(0x08, 0xF9), 1) << "the count register counts down";
            board.AdvanceUs(kSecondUs);
            EXPECT_EQ(board.TakeBoardResets().size(), 1u) << "fired at 30 s";
            board.AdvanceUs(60 * kSecondUs);
            EXPECT_TRUE(board.BoardResets().empty()) << "fires once";
        });
    }
}

TEST(WatchdogClock, ASetReloadsTheCount) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        ASSERT_EQ(host.Set(kWatchdog, 30, 0).status, ITEM_STATUS_OK);
        board.AdvanceUs(20 * kSecondUs);
        ASSERT_EQ(host.Set(kWatchdog, 30, 0).status, ITEM_STATUS_OK);
        board.AdvanceUs(20 * kSecondUs);
        EXPECT_TRUE(board.BoardResets().empty()) << "40 s after the first arm, 20 after the reload";
        board.AdvanceUs(10 * kSecondUs);
        EXPECT_EQ(board.TakeBoardResets().size(), 1u);
    });
}

TEST(WatchdogClock, DisarmFromArmedStopsItAndClearsItsMode) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        ASSERT_EQ(host.Set(kWatchdog, 30, 0).status, ITEM_STATUS_OK);
        board.AdvanceUs(10 * kSecondUs);
        ASSERT_EQ(host.Set(kWatchdog, 0, 0).status, ITEM_STATUS_OK);
        board.AdvanceUs(120 * kSecondUs);
        EXPECT_TRUE(board.BoardResets().empty()) << "disarmed with 20 s left";
        EXPECT_EQ(board.SioRegister(0x0D, 0xF0).value_or(0xFF) & 0x18, 0) << "mode bits 4:3";
        EXPECT_EQ(board.SioRegister(0x08, 0x30).value_or(0xFF) & 0x10, 0) << "timer enable";
        EXPECT_EQ(board.SioRegister(0x08, 0xF9), 0);
    });
}

}  // namespace
