// Through the loaded plug-in: an item that needs the global lock gives up after its bound in
// board time however long one Sleep lasts, and the setup variables stay reachable when a stale
// RSDP lies before the real one.
#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using vboard::OpKind;

constexpr uint32_t kSysPwmDc = 0x04070078;  // reads the fan-mode pad under the global lock
constexpr uint32_t kHoldForever = 0xFFFFFFFF;

TEST(LockWaitThroughThePlugin, HeldLockTimesOutAfterThreeSecondsWithTimerTicks) {
    WithBoard(Variant("windows-sleep"), [](vboard::Board& board) {
        PluginHost host;
        board.FirmwareTakeGlobalLock(kHoldForever);
        const uint64_t start = board.NowUs();
        EXPECT_EQ(host.Get(kSysPwmDc).status, ITEM_STATUS_INVALID);
        const uint64_t tookUs = board.NowUs() - start;
        EXPECT_GE(tookUs, 3000000u);
        EXPECT_LE(tookUs, 3016000u);
    });
}

TEST(RsdpThroughThePlugin, StaleCandidatesDoNotHideTheMailbox) {
    for (const char* variant : {"rsdp-bad-checksum-first", "rsdp-bad-extended-checksum-first"}) {
        SCOPED_TRACE(variant);
        WithBoard(
            Variant(variant),
            [](vboard::Board& board) {
                PluginHost host;
                const uint64_t smis = board.Count(OpKind::Smi);
                const auto answer = host.Get(kBootModeAfterG3);
                EXPECT_EQ(answer.status, ITEM_STATUS_OK);
                EXPECT_EQ(answer.value, 1u);
                EXPECT_EQ(board.Count(OpKind::Smi), smis + 1) << "the mailbox was reached";
            },
            [](vboard::Board& board) {
                SetVariableByte(board, "Setup", testboard::kSetupGuid, 3371, 1);
            });
    }
}

}  // namespace
