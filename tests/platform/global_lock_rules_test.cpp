// The global lock's release and its waits, against the board's PM1 block and firmware agent:
// the release touches only GBL_STS among the write-1-to-clear status bits, and the waits end
// after their bound in time, whatever one Sleep(1) lasts and across the tick counter's wrap.
#include <gtest/gtest.h>

#include "platform/acpi.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using vboard::Board;

// PM1 offsets and bits as the board's chipset defines them.
constexpr uint32_t kEnableOffset = 2;
constexpr uint32_t kReleaseRegisterOffset = 0x30;

struct ReleaseCase {
    uint16_t statusBefore;  // PM1_STS while the OS holds the lock
    uint16_t statusAfter;
};

TEST(GlobalLockRelease, ClearsOnlyGblStsAmongTheStatusBits) {
    const ReleaseCase cases[] = {
        {0x0011, 0x0011},  // timer and bus-master status the OS still has to handle
        {0x0031, 0x0011},  // with GBL_STS from an earlier hand-over
        {0x0020, 0x0000}, {0x8111, 0x8111},  // wake and power-button status in the high byte
        {0x0000, 0x0000},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "PM1_STS 0x" << c.statusBefore);
        auto profile = Board::DefaultProfile();
        profile["pm1"]["status"] = c.statusBefore;
        profile["pm1"]["enable"] = 0x0121;  // the OS also enabled the timer's event (bit 0)
        WithBoard(profile, [&](Board& board) {
            const uint16_t port = board.Pm1aEventPort();
            const uint32_t enableBefore = board.PortRead(port + kEnableOffset, 2);
            const uint32_t releaseBefore = board.PortRead(port + kReleaseRegisterOffset, 1);
            ASSERT_EQ(AcquireGlobalLock(kGlobalLockTimeoutMs), 1u);
            board.FirmwareTakeGlobalLock(100);  // finds it owned: sets pending
            ReleaseGlobalLock();
            EXPECT_EQ(board.PortRead(port, 2), c.statusAfter);
            EXPECT_EQ(board.PortRead(port + kEnableOffset, 2), enableBefore)
                << "PM1_EN is read, changed and written back";
            EXPECT_EQ(board.PortRead(port + kReleaseRegisterOffset, 1), releaseBefore)
                << "the release register keeps its other bits";
            const auto agent = board.LockAgent();
            EXPECT_EQ(agent.releaseSignals, 1u);
            EXPECT_EQ(agent.gblStsClears, 1u);
            EXPECT_EQ(agent.acquisitions, 1u) << "the firmware got the lock after the signal";
        });
    }
}

// A firmware that holds the lock for good, or never sets GBL_EN; the board's Sleep as exact
// milliseconds or Windows' 15.625 ms timer ticks; and a start just before the 32-bit tick
// counter wraps.
struct WaitCase {
    const char* name;
    bool neverEnabled;
    uint32_t timeoutMs;      // for AcquireGlobalLock (the enable wait has its own 10 s)
    uint32_t granularityUs;  // of Sleep
    uint64_t msBeforeWrap;   // 0: the clock starts at 0
    uint32_t minMs, maxMs;   // board time the call takes: more than the bound, less than
                             // the bound plus one Sleep and the tick counter's steps
};

constexpr uint32_t kTick = 15625;
constexpr uint32_t kHoldForever = 0xFFFFFFFF;

TEST(GlobalLockWaits, EndAfterTheirBoundInBoardTime) {
    const WaitCase cases[] = {
        {"held, 3000 ms", false, 3000, 0, 0, 3000, 3002},
        {"held, 3000 ms, timer ticks", false, 3000, kTick, 0, 3000, 3016},
        {"held, 1000 ms", false, 1000, 0, 0, 1000, 1002},
        // 1000 ms are 64 whole ticks: the tick count may still read 1000 after them, so one
        // more tick passes before the bound is exceeded.
        {"held, 1000 ms, timer ticks", false, 1000, kTick, 0, 1000, 1018},
        {"held, 3000 ms, across the wrap", false, 3000, 0, 1500, 3000, 3002},
        {"held, 3000 ms, timer ticks, across the wrap", false, 3000, kTick, 1500, 3000, 3016},
        {"never enabled, 10 s", true, 3000, 0, 0, 10000, 10002},
        {"never enabled, 10 s, timer ticks", true, 3000, kTick, 0, 10000, 10016},
        {"never enabled, 10 s, timer ticks, across the wrap", true, 3000, kTick, 4000, 10000,
         10016},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto profile = Board::DefaultProfile();
        profile["os"]["sleepGranularityUs"] = c.granularityUs;
        if (c.msBeforeWrap != 0) {
            profile["clockUs"] = ((uint64_t(1) << 32) - c.msBeforeWrap) * 1000;
        }
        WithBoard(profile, [&](Board& board) {
            if (c.neverEnabled) {
                board.SetGlobalLockEnabled(false);
            } else {
                board.FirmwareTakeGlobalLock(kHoldForever);
            }
            const uint32_t wordBefore = board.GlobalLockWord();
            const uint64_t start = board.NowUs();
            EXPECT_EQ(AcquireGlobalLock(c.timeoutMs), 0u);
            const uint64_t tookUs = board.NowUs() - start;
            EXPECT_GE(tookUs, uint64_t(c.minMs) * 1000);
            EXPECT_LE(tookUs, uint64_t(c.maxMs) * 1000);
            if (c.neverEnabled) {
                EXPECT_EQ(board.GlobalLockWord(), wordBefore) << "the word is not touched";
            } else {
                EXPECT_EQ(board.GlobalLockWord(), 3u) << "owned by the firmware, we pend";
            }
        });
    }
}

TEST(GlobalLockWaits, ATimeoutOfZeroWaitsForTheRelease) {
    auto profile = Board::VariantProfile("windows-sleep");
    WithBoard(profile, [](Board& board) {
        board.FirmwareTakeGlobalLock(5000);
        const uint64_t start = board.NowUs();
        EXPECT_EQ(AcquireGlobalLock(0), 1u);
        const uint64_t tookUs = board.NowUs() - start;
        EXPECT_GE(tookUs, 5000000u);
        EXPECT_LE(tookUs, 5016000u);
        ReleaseGlobalLock();
        EXPECT_EQ(board.GlobalLockWord(), 0u);
    });
}

TEST(GlobalLockWaits, TheLockFreedBeforeTheBoundIsTakenAtOnce) {
    WithBoard(Board::VariantProfile("windows-sleep"), [](Board& board) {
        board.FirmwareTakeGlobalLock(2000);
        const uint64_t start = board.NowUs();
        EXPECT_EQ(AcquireGlobalLock(kGlobalLockTimeoutMs), 1u);
        const uint64_t tookUs = board.NowUs() - start;
        EXPECT_GE(tookUs, 2000000u);
        // The attempt that finds the word changed sleeps once more: one 15.625 ms tick after
        // the release, plus the tick counter's own steps.
        EXPECT_LE(tookUs, 2018000u);
        ReleaseGlobalLock();
    });
}

}  // namespace
