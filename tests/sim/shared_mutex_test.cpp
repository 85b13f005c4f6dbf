// The machine's named mutexes behind kernel32's mutex calls: names and handles, access rights,
// ownership and recursion, another program's holds on the board clock, and threads of this
// process that exclude each other.
#include <chrono>
#include <thread>

#include "platform/os.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using SharedMutexTest = BoardTest;
using vboard::OpKind;

const char* const kName = "Global\\Access_ISABUS.HTP.Method";
constexpr uint32_t kWaitAndRelease = win32::kSynchronize | win32::kMutexModifyState;

// Real time, bounded: a thread of this process has blocked in a wait for kName.
bool OneThreadBlocked(const vboard::Board& board) {
    for (int i = 0; i < 5000; ++i) {
        if (board.SharedMutex(kName)->waiting == 1) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(SharedMutexTest, NamesHandlesAccessAndOwnership) {
    EXPECT_EQ(OpenMutexA(kWaitAndRelease, 0, kName), nullptr) << "nobody made it yet";
    void* made = CreateMutexA(nullptr, 0, kName);
    ASSERT_NE(made, nullptr);
    void* again = CreateMutexA(nullptr, 1, kName);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, made) << "a second handle to the same object";
    EXPECT_EQ(board_->SharedMutex(kName)->recursion, 0u) << "initialOwner of an existing one";
    EXPECT_EQ(OpenMutexA(kWaitAndRelease, 0, "global\\access_isabus.htp.method"), nullptr)
        << "names compare exactly";

    void* waitOnly = OpenMutexA(win32::kSynchronize, 0, kName);
    ASSERT_NE(waitOnly, nullptr);
    EXPECT_EQ(board_->SharedMutexName(uintptr_t(waitOnly)), kName);
    EXPECT_EQ(ReleaseMutex(made), 0) << "not the owner";
    EXPECT_EQ(WaitForSingleObject(waitOnly, 0), win32::kWaitObject0);
    EXPECT_EQ(WaitForSingleObject(made, 0), win32::kWaitObject0) << "recursive for its owner";
    EXPECT_EQ(board_->SharedMutex(kName)->recursion, 2u);
    EXPECT_EQ(ReleaseMutex(waitOnly), 0) << "the handle lacks MUTEX_MODIFY_STATE";
    EXPECT_EQ(ReleaseMutex(made), 1);
    EXPECT_EQ(ReleaseMutex(again), 1);
    EXPECT_EQ(ReleaseMutex(made), 0) << "released as often as taken";
    EXPECT_EQ(board_->SharedMutex(kName)->recursion, 0u);
    EXPECT_EQ(board_->SharedMutex(kName)->handles, 3u);

    void* noWait = OpenMutexA(win32::kMutexModifyState, 0, kName);
    EXPECT_EQ(WaitForSingleObject(noWait, 0), win32::kWaitFailed) << "lacks SYNCHRONIZE";
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<void*>(0x7777), 0), win32::kWaitFailed);

    const auto log = board_->Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].kind, OpKind::MutexOpen);
    EXPECT_EQ(log[0].address, 0u);
    EXPECT_EQ(log[0].value, kWaitAndRelease);
    EXPECT_EQ(log[1].kind, OpKind::MutexCreate);
    EXPECT_EQ(log[1].result, 0) << "created";
    EXPECT_EQ(log[2].result, 1) << "existed already";
    EXPECT_EQ(board_->Count(OpKind::MutexRelease), 5u);
    EXPECT_EQ(board_->Count(OpKind::PortRead) + board_->Count(OpKind::PortWrite), 0u);
}

TEST_F(SharedMutexTest, AnotherProgramsHoldIsWaitedForOnTheBoardClock) {
    enum class Hold { Releases, Forever, Abandons };
    struct Case {
        const char* what;
        Hold hold;
        uint32_t holdMs;
        uint32_t timeoutMs;
        uint32_t result;
        uint64_t waitedUs;
    };
    const Case cases[] = {
        {"released within the wait", Hold::Releases, 50, 100, win32::kWaitObject0, 50'000},
        {"released after the wait", Hold::Releases, 50, 20, win32::kWaitTimeout, 20'000},
        {"a poll", Hold::Releases, 50, 0, win32::kWaitTimeout, 0},
        {"held for ever", Hold::Forever, 0, 100, win32::kWaitTimeout, 100'000},
        {"abandoned within the wait", Hold::Abandons, 10, 100, win32::kWaitAbandoned, 10'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(vboard::Board::DefaultProfile());
        if (c.hold == Hold::Abandons) {
            board_->AbandonSharedMutex(kName, c.holdMs);
        } else {
            board_->HoldSharedMutex(kName,
                                    c.hold == Hold::Forever ? vboard::kHoldForever : c.holdMs);
        }
        EXPECT_THROW(board_->HoldSharedMutex(kName, 1), std::logic_error);
        void* m = OpenMutexA(kWaitAndRelease, 0, kName);
        ASSERT_NE(m, nullptr) << "the other program made it";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForSingleObject(m, c.timeoutMs), c.result);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20))
            << "virtual time";
        EXPECT_EQ(board_->NowUs(), c.waitedUs);
        const bool taken = c.result == win32::kWaitObject0 || c.result == win32::kWaitAbandoned;
        EXPECT_EQ(board_->SharedMutex(kName)->recursion, taken ? 1u : 0u);
        EXPECT_EQ(ReleaseMutex(m), taken ? 1 : 0);
        EXPECT_FALSE(board_->SharedMutex(kName)->abandoned) << "answered once";
    }
}

TEST_F(SharedMutexTest, ThreadsOfThisProcessExcludeEachOther) {
    void* m = CreateMutexA(nullptr, 1, kName);  // this thread owns it from the start
    ASSERT_NE(m, nullptr);
    uint32_t secondResult = 0;
    int32_t secondReleased = 0;
    std::thread second([&] {
        secondResult = WaitForSingleObject(m, 100);
        secondReleased = ReleaseMutex(m);
    });
    EXPECT_TRUE(OneThreadBlocked(*board_)) << "the second thread's wait blocks";
    uint32_t v = 0;
    GetPortVal(0x80, &v, 1);
    EXPECT_EQ(ReleaseMutex(m), 1);
    second.join();
    EXPECT_EQ(secondResult, win32::kWaitObject0);
    EXPECT_EQ(secondReleased, 1);
    const auto log = board_->Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].kind, OpKind::PortRead) << "the waiter did not get in before the release";
    EXPECT_EQ(log[2].kind, OpKind::MutexRelease);
    EXPECT_EQ(log[3].kind, OpKind::MutexWait);
    EXPECT_EQ(board_->SharedMutex(kName)->contended, 1u);

    // A wait blocked by a thread that holds on while the clock runs ends at its timeout.
    EXPECT_EQ(WaitForSingleObject(m, 0), win32::kWaitObject0);
    std::thread third([&] { secondResult = WaitForSingleObject(m, 100); });
    EXPECT_TRUE(OneThreadBlocked(*board_));
    const uint64_t before = board_->NowUs();
    Sleep(150);
    third.join();
    EXPECT_EQ(secondResult, win32::kWaitTimeout);
    EXPECT_EQ(board_->NowUs() - before, 150'000u);
    EXPECT_EQ(board_->SharedMutex(kName)->recursion, 1u);
    EXPECT_EQ(ReleaseMutex(m), 1);
}

}  // namespace
}  // namespace simtest
