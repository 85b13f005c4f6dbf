// The Super I/O and SMBus routines under the mutexes other monitoring programs share: each
// routine is one hold around all its port traffic, the mutexes are opened once and created
// only when missing, and a mutex another program keeps is waited for within the bound only.
#include <functional>

#include <gtest/gtest.h>

#include "platform/sio.h"
#include "platform/smbus.h"
#include "tests/support/scenario.h"
#include "tests/support/shared_mutex_log.h"

namespace {

using scenario::WithBoard;
using sharedlog::kIsaMutex;
using sharedlog::kSmbusMutex;
using vboard::Board;
using vboard::OpKind;

// The routines run here as the items run them: inside a sequence that holds the ACPI global
// lock, which the board sees as a lock word owned by the OS.
nlohmann::ordered_json LockHeldByOs() {
    nlohmann::ordered_json profile = Board::DefaultProfile();
    profile["acpi"]["globalLockWord"] = 2;
    return profile;
}

TEST(PortShare, EachRoutineIsOneHoldAroundAllItsPortTraffic) {
    struct Case {
        const char* what;
        std::function<void()> run;
        const std::string& mutex;
        size_t holds;
        size_t portsPerHold;  // 0: the SMBus transaction, whose polls vary
    };
    const Case cases[] = {
        {"ReadSioReg", [] { ReadSioReg(0x0D, 0xE1); }, kIsaMutex, 1, 7},
        {"WriteSioReg", [] { WriteSioReg(0x0D, 0xE1, 0x41); }, kIsaMutex, 1, 7},
        {"SetSioRegBits", [] { SetSioRegBits(0x0D, 0xE1, 0x09); }, kIsaMutex, 1, 8},
        {"ClearSioRegBits", [] { ClearSioRegBits(0x0D, 0xE1, 0x09); }, kIsaMutex, 1, 8},
        {"WriteSioRegBit", [] { WriteSioRegBit(0x0D, 0xE1, 7, 1); }, kIsaMutex, 1, 14},
        {"EnableSioDevice", [] { EnableSioDevice(0x09, 0x08); }, kIsaMutex, 1, 14},
        {"SelectHwmBank", [] { SelectHwmBank(0x0C); }, kIsaMutex, 1, 4},
        {"ReadHwmReg", [] { ReadHwmReg(0x0C, 0x2F); }, kIsaMutex, 1, 6},
        {"WriteHwmReg", [] { WriteHwmReg(0x0C, 0x2F, 45); }, kIsaMutex, 1, 6},
        {"ReadHwmWindow", [] { ReadHwmWindow(0x71); }, kIsaMutex, 1, 1},
        // Activation, direction and data: three units of a read and a write each.
        {"ConfigSioGpio", [] { OemLib::ConfigSioGpio(52, 0, 1); }, kIsaMutex, 3, 14},
        {"SmbusReadByte", [] { SmbusReadByte(0x20, 0x1D); }, kSmbusMutex, 1, 0},
        {"SmbusWriteByte", [] { SmbusWriteByte(0x20, 0x14, 0x99); }, kSmbusMutex, 1, 0},
    };
    WithBoard(LockHeldByOs(), [&](Board& board) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            board.ClearLog();
            c.run();
            const auto a = sharedlog::Analyse(board);
            EXPECT_TRUE(a.unguarded.empty()) << a.unguarded.size() << " accesses outside";
            ASSERT_EQ(a.holds.size(), c.holds);
            for (const auto& hold : a.holds) {
                EXPECT_EQ(hold.mutex, c.mutex);
                EXPECT_EQ(hold.waitResult, 0u);
                EXPECT_TRUE(hold.released);
                if (c.portsPerHold != 0) {
                    EXPECT_EQ(hold.ports.size(), c.portsPerHold);
                } else {
                    EXPECT_GE(hold.ports.size(), 9u) << "the whole transaction";
                }
            }
            EXPECT_EQ(board.Count(OpKind::MutexWait), c.holds) << "no nested waits";
            EXPECT_EQ(a.failedReleases, 0u);
            EXPECT_FALSE(board.SioConfigMode());
        }
    });
}

// Nobody has made a mutex yet: the open fails and the routine creates it. Another program made
// it first: the open finds it. Either way once per process.
TEST(PortShare, OpenedOnceCreatedOnlyWhenMissing) {
    for (bool otherMadeThem : {false, true}) {
        SCOPED_TRACE(otherMadeThem);
        WithBoard(LockHeldByOs(), [&](Board& board) {
            if (otherMadeThem) {
                board.HoldSharedMutex(kIsaMutex, 0);  // made and let go at once
                board.HoldSharedMutex(kSmbusMutex, 0);
            }
            board.ClearLog();
            for (int i = 0; i < 3; ++i) {
                ReadSioReg(0x0D, 0xE1);
                SmbusReadByte(0x20, 0x1D);
            }
            auto a = sharedlog::Analyse(board);
            EXPECT_EQ(a.holds.size(), 6u);
            EXPECT_TRUE(a.unguarded.empty());
            for (const std::string& name : {kIsaMutex, kSmbusMutex}) {
                SCOPED_TRACE(name);
                EXPECT_EQ(board.SharedMutex(name)->handles, 1u);
                EXPECT_EQ(a.creates[name], otherMadeThem ? 0u : 1u);
                EXPECT_EQ(a.opens[name], otherMadeThem ? 1u : 0u);
            }
            EXPECT_EQ(a.opens[""], otherMadeThem ? 0u : 2u) << "the opens that found nothing";
            for (const auto& e : board.Log()) {
                if (e.kind == OpKind::MutexOpen) {
                    EXPECT_EQ(e.value, 0x00100001u) << "SYNCHRONIZE | MUTEX_MODIFY_STATE";
                }
                if (e.kind == OpKind::MutexCreate) {
                    EXPECT_EQ(e.value, 0u) << "not owned at creation";
                }
            }
        });
    }
}

// The SMBus transaction while another program keeps the SMBus mutex: it waits for the release
// within the bound, or runs after the bound as before; the hardware in-use flag still guards it.
TEST(PortShare, SmbusTransactionWaitsForAnotherProgramWithinTheBound) {
    enum class Hold { Releases, Forever, Abandoned };
    struct Case {
        const char* what;
        Hold hold;
        uint64_t waitedUs;
        uint32_t waitResult;
    };
    const Case cases[] = {
        {"released after 50 ms", Hold::Releases, 50'000, 0},
        {"kept for ever", Hold::Forever, 100'000, 0x102},
        {"abandoned after 20 ms", Hold::Abandoned, 20'000, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(Board::DefaultProfile(), [&](Board& board) {
            board.SetSmbusRegister(0x20, 0x1D, 0x5A);
            EXPECT_EQ(SmbusReadByte(0x20, 0x1D), 0x5A);  // base found, mutex opened
            switch (c.hold) {
                case Hold::Releases:
                    board.HoldSharedMutex(kSmbusMutex, 50);
                    break;
                case Hold::Forever:
                    board.HoldSharedMutex(kSmbusMutex, vboard::kHoldForever);
                    break;
                case Hold::Abandoned:
                    board.AbandonSharedMutex(kSmbusMutex, 20);
                    break;
            }
            board.ClearLog();
            const uint64_t before = board.NowUs();
            EXPECT_EQ(SmbusReadByte(0x20, 0x1D), 0x5A);
            const uint64_t waited = board.NowUs() - before;
            EXPECT_GE(waited, c.waitedUs);
            EXPECT_LT(waited, c.waitedUs + 1000) << "the transaction itself takes no time";

            const auto a = sharedlog::Analyse(board);
            const bool taken = c.hold != Hold::Forever;
            EXPECT_EQ(a.holds.size(), taken ? 1u : 0u);
            EXPECT_EQ(a.timedOutWaits, taken ? 0u : 1u);
            EXPECT_EQ(board.Count(OpKind::MutexRelease), taken ? 1u : 0u)
                << "nothing released that was not taken";
            if (taken) {
                EXPECT_EQ(a.holds[0].waitResult, c.waitResult);
                EXPECT_TRUE(a.holds[0].released);
            }
            const auto state = board.SharedMutex(kSmbusMutex);
            EXPECT_EQ(state->heldByOther, !taken);
            EXPECT_EQ(state->recursion, 0u);
            EXPECT_FALSE(board.SmbusHost().inUse) << "the in-use flag was given back";
        });
    }
}

}  // namespace
