// The plug-in shares the Super I/O and SMBus ports with other monitoring programs through
// their named mutexes: every access lies inside a hold of the right one, a mutex another
// program keeps is waited for within the bound, and host threads do not interleave sequences.
#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"
#include "tests/support/shared_mutex_log.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using sharedlog::kIsaMutex;
using sharedlog::kSmbusMutex;

// Runs items through the plug-in on the simulated board, then lets sharedlog::Analyse turn what
// the board recorded into mutex holds, the port accesses inside each, and the accesses outside
// them. The tests compare that result with what loading, single item calls, a mutex kept by
// another program and two competing threads should produce. Where a test clears the log first, the
// analysis covers only what follows.
constexpr uint32_t kCpuTemperature = 0x06030012;  // window register 0x71
constexpr uint32_t kChassisFan1 = 0x06040051;     // window registers 0x3A/0x3B
constexpr uint32_t kTwelveVolts = 0x06020080;     // window register 0x04
constexpr uint32_t kAux1LowSpeed = 0x040D006D;
constexpr uint32_t kLoadLine = 0x0E080020;
constexpr uint32_t kWatchdog = 0x11060007;

// Counts the holds of one mutex by name. The first test calls it on an analysis made right after
// loading and on a later one; as the log is not cleared in between, any growth comes from the item
// calls.
size_t HoldsOf(const sharedlog::Analysis& a, const std::string& mutex) {
    size_t n = 0;
    for (const auto& hold : a.holds) {
        n += hold.mutex == mutex ? 1 : 0;
    }
    return n;
}

TEST(PortShare, EverySharedPortAccessOfLoadAndItemsIsInsideAHold) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        const auto load = sharedlog::Analyse(board);
        EXPECT_GT(HoldsOf(load, kSmbusMutex), 0u) << "the load reads the regulator";

        EXPECT_EQ(host.Get(kCpuTemperature).status, ITEM_STATUS_OK);
        EXPECT_EQ(host.Get(kChassisFan1).status, ITEM_STATUS_OK);
        // The low-speed switch of chassis fan 2, on and into PWM: Super I/O bits and GPIO pins.
        board.SetSioRegister(0x0D, 0xE1, 0x01);
        // This item takes its input as a two-byte block, which host.Set has no argument for, so
        // the status is filled by hand and the registered callback is called directly. On a
        // little-endian machine 0x0100 lies in memory as the bytes 0x00, 0x01.
        ItemStatus s = {};
        uint32_t block = 0x0100;
        s.dataSize = 2;
        s.data = &block;
        reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(kAux1LowSpeed))).set)(&s);
        EXPECT_EQ(s.status, ITEM_STATUS_OK);
        EXPECT_EQ(board.SioRegister(0x0D, 0xE1), 0x01u) << "the switch went off";
        EXPECT_TRUE(board.SioPinLevel(26)) << "the mode select pin is in PWM";
        EXPECT_EQ(host.Set(kLoadLine, 3, 0).status, ITEM_STATUS_OK);
        EXPECT_EQ(board.SmbusRegister(0x20, 0x0D), 0x88u);

        const auto a = sharedlog::Analyse(board);
        EXPECT_TRUE(a.unguarded.empty()) << a.unguarded.size() << " accesses outside, the first "
                                         << (a.unguarded.empty() ? 0 : a.unguarded[0].address);
        // An empty unguarded list would also result if the items touched no port; strictly more
        // holds than after loading rule that out for both mutexes.
        EXPECT_GT(HoldsOf(a, kIsaMutex), HoldsOf(load, kIsaMutex));
        EXPECT_GT(HoldsOf(a, kSmbusMutex), HoldsOf(load, kSmbusMutex));
        for (const auto& hold : a.holds) {
            EXPECT_TRUE(hold.released);
            EXPECT_FALSE(hold.ports.empty()) << "a hold covers a sequence, not nothing";
        }
        EXPECT_EQ(a.timedOutWaits + a.failedWaits + a.failedReleases, 0u);
        for (const std::string& name : {kIsaMutex, kSmbusMutex}) {
            // One create and one open handle after many holds mean the handle is kept, not opened
            // anew for each access.
            EXPECT_EQ(a.creates.at(name), 1u) << "opened once for the process: " << name;
            EXPECT_EQ(board.SharedMutex(name)->handles, 1u);
        }
    });
}

// Each case arranges the mutex after loading, then times one temperature read on the board clock.
// The read must answer correctly in all of them: when the wait runs out after 100 ms it goes ahead
// without a hold.
TEST(PortShare, SensorReadWaitsForAnotherProgramWithinTheBound) {
    enum class Hold { Releases, Forever, Abandoned };
    struct Case {
        const char* what;
        Hold hold;
        // Least board time the read must spend waiting; the check allows less than 1 ms on top.
        uint64_t waitedUs;
        bool taken;
    };
    const Case cases[] = {
        {"released after 50 ms", Hold::Releases, 50'000, true},
        {"kept for ever", Hold::Forever, 100'000, false},
        {"abandoned", Hold::Abandoned, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(Default(), [&](vboard::Board& board) {
            PluginHost host;
            // 0x2D is 45, and the item answers in tenths of a degree, hence the 450 expected
            // below.
            board.InjectHwmWindow(0x71, 0x2D);
            switch (c.hold) {
                case Hold::Releases:
                    board.HoldSharedMutex(kIsaMutex, 50);
                    break;
                case Hold::Forever:
                    board.HoldSharedMutex(kIsaMutex, vboard::kHoldForever);
                    break;
                case Hold::Abandoned:
                    // Windows gives an abandoned mutex to the next waiter at once and makes it the
                    // owner, so this case expects no delay but does expect a hold and a release.
                    board.AbandonSharedMutex(kIsaMutex, 0);
                    break;
            }
            // Drops the holds made while loading, so that the single hold counted below belongs to
            // this read.
            board.ClearLog();
            const uint64_t before = board.NowUs();
            const auto answer = host.Get(kCpuTemperature);
            const uint64_t waited = board.NowUs() - before;
            EXPECT_EQ(answer.status, ITEM_STATUS_OK);
            EXPECT_EQ(answer.value, 450u) << "45 degC";
            EXPECT_GE(waited, c.waitedUs);
            EXPECT_LT(waited, c.waitedUs + 1000);

            const auto a = sharedlog::Analyse(board);
            EXPECT_EQ(a.holds.size(), c.taken ? 1u : 0u);
            EXPECT_EQ(a.timedOutWaits, c.taken ? 0u : 1u);
            // On Windows, releasing a mutex the thread does not own fails, so a wait that timed
            // out must not be followed by a release.
            EXPECT_EQ(board.Count(vboard::OpKind::MutexRelease), c.taken ? 1u : 0u)
                << "released only when taken";
            EXPECT_EQ(a.failedReleases, 0u);
            EXPECT_EQ(board.SharedMutex(kIsaMutex)->heldByOther, !c.taken);
            EXPECT_FALSE(board.SharedMutex(kIsaMutex)->abandoned);
        });
    }
}

// The configuration sequence of one ReadSioReg or WriteSioReg, as seen in a hold.
bool IsConfigSequence(const std::vector<vboard::LogEntry>& ports) {
    // The expected order is 0x87 twice on the index port 0x2E to enter configuration mode, 0x07 to
    // address the device select, the device number on 0x2F, the register index on 0x2E, its data
    // on 0x2F, and 0xAA to leave.
    if (ports.size() != 7) {
        return false;
    }
    const uint64_t index[] = {0x2E, 0x2E, 0x2E, 0x2F, 0x2E, 0x2F, 0x2E};
    for (size_t i = 0; i < 7; ++i) {
        if (ports[i].address != index[i]) {
            return false;
        }
    }
    // Only the fixed values are compared. Entries 3 to 5 carry the device, register and data,
    // which differ from call to call.
    return ports[0].value == 0x87 && ports[1].value == 0x87 && ports[2].value == 0x07 &&
           ports[6].value == 0xAA;
}

TEST(PortShare, TwoHostThreadsDoNotInterleaveTheirSequences) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        board.InjectHwmWindow(0x71, 0x2D);
        constexpr int kRounds = 300;
        // The threads must meet on the mutex for the test to mean anything; on a busy machine
        // one may finish before the other runs, so the exercise repeats until they did.
        for (int attempt = 0; attempt < 20; ++attempt) {
            SCOPED_TRACE(attempt);
            board.ClearLog();
            // Sampled anew for each attempt, so the comparison at the end counts only contention
            // from this one.
            const uint64_t contendedBefore = board.SharedMutex(kIsaMutex)->contended;
            std::atomic<int> wrong{0};
            std::latch start(2);  // both threads begin together
            auto work = [&] {
                start.arrive_and_wait();
                for (int round = 0; round < kRounds; ++round) {
                    if (host.Get(kCpuTemperature).value != 450u) {
                        ++wrong;
                    }
                    host.Get(kTwelveVolts);
                    if (host.Set(kWatchdog, 30, 0).status != ITEM_STATUS_OK) {
                        ++wrong;
                    }
                }
            };
            std::thread first(work);
            std::thread second(work);
            first.join();
            second.join();
            EXPECT_EQ(wrong.load(), 0);
            EXPECT_EQ(board.SioRegister(0x0D, 0xF0).value_or(0) & 0x08, 0x08) << "armed";
            EXPECT_EQ(board.SioRegister(0x08, 0xF9), 30u);

            const auto a = sharedlog::Analyse(board);
            EXPECT_TRUE(a.unguarded.empty());
            EXPECT_EQ(a.timedOutWaits + a.failedReleases, 0u);
            // Per round and thread: two window reads and five configuration sequences.
            ASSERT_EQ(a.holds.size(), size_t(2 * kRounds * 7));
            size_t sequences = 0;
            for (const auto& hold : a.holds) {
                // A window read is a single access at 0xA00 or above, which keeps it apart from
                // the configuration ports 0x2E and 0x2F.
                const bool window = hold.ports.size() == 1 && hold.ports[0].address >= 0xA00;
                EXPECT_TRUE(window || IsConfigSequence(hold.ports)) << hold.ports.size();
                sequences += window ? 0 : 1;
            }
            EXPECT_EQ(sequences, size_t(2 * kRounds * 5));
            // Leaves the lambda, and so ends the test, at the first attempt in which the threads
            // met; the checks above apply to every attempt either way.
            if (board.SharedMutex(kIsaMutex)->contended > contendedBefore) {
                return;
            }
        }
        ADD_FAILURE() << "the threads never met on the mutex in 20 attempts";
    });
}

}  // namespace
