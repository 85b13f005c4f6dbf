// The SMBus host shared with other owners, through an item that reads the regulator
// controller: the product waits for the in-use flag and gives up rather than collide, and its
// release clears the packet-error-check bit and nothing else of the auxiliary control register.
#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;

constexpr uint32_t kLoadLine = 0x0E080020;  // reads registers 0x0D and 0x0E of device 0x20
constexpr uint8_t kPecAppend = 0x01;
constexpr uint8_t kBlockBuffer = 0x02;

size_t Collided(const vboard::Board& board) {
    size_t n = 0;
    for (const vboard::SmbusTransaction& t : board.SmbusLog()) {
        n += t.inUseByOther ? 1 : 0;
    }
    return n;
}

TEST(SmbusSharing, AnItemNeverStartsWhileAnotherOwnerHoldsTheFlag) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        const auto clean = host.Get(kLoadLine);
        const size_t before = board.SmbusLog().size();

        // Held past the product's wait: it gives up without driving the controller.
        board.HoldSmbusInUse(5'000'000);
        host.Get(kLoadLine);
        EXPECT_EQ(board.SmbusLog().size(), before) << "no transfer started under the hold";
        EXPECT_EQ(board.SmbusHost().collisions, 0u);
        EXPECT_EQ(board.SmbusHost().foreignReleases, 0u) << "the other owner's flag was kept";
        EXPECT_TRUE(board.SmbusHost().heldByOther);

        // Held for a moment: the product waits it out and reads the same value.
        board.AdvanceUs(5'000'000);
        board.HoldSmbusInUse(20'000);
        EXPECT_EQ(host.Get(kLoadLine).value, clean.value);
        EXPECT_GT(board.SmbusLog().size(), before);
        EXPECT_EQ(Collided(board), 0u);
        EXPECT_EQ(board.SmbusHost().collisions, 0u);
    });
}

TEST(SmbusSharing, ReleaseClearsOnlyThePecBit) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        const auto clean = host.Get(kLoadLine);

        // Another owner left both bits set: the first transfer is refused, the release clears
        // bit 0, and the next get reads the registers again.
        board.SetSmbusAuxControl(kPecAppend | kBlockBuffer);
        host.Get(kLoadLine);
        EXPECT_EQ(board.SmbusHost().auxControl, kBlockBuffer);
        const size_t before = board.SmbusLog().size();
        EXPECT_EQ(host.Get(kLoadLine).value, clean.value);
        const auto log = board.SmbusLog();
        ASSERT_GT(log.size(), before);
        for (size_t i = before; i < log.size(); ++i) {
            EXPECT_TRUE(log[i].acknowledged) << "transfer " << i;
        }
        EXPECT_EQ(board.SmbusHost().auxControl, kBlockBuffer) << "the buffer enable stays";
    });
}

}  // namespace
