// The program that holds a shared-port mutex drives the ports it guards: a chip identification
// read without the mutex fails while the program runs, not while it hangs or after it let go,
// and not for a hold of the other mutex; a polling program takes the mutex again at each release.
#include "platform/os.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using SharingProgramTest = BoardTest;

const std::string kIsa = "Global\\Access_ISABUS.HTP.Method";
const std::string kSmbus = "Global\\Access_SMBUS.HTP.Method";
constexpr uint32_t kChipIdHigh = 0xC5;

// The configuration sequence of a chip identification read, without the mutex.
uint32_t ReadChipIdUnguarded() {
    SetPortVal(0x2E, 0x87, 1);
    SetPortVal(0x2E, 0x87, 1);
    SetPortVal(0x2E, 0x20, 1);
    uint32_t id = 0;
    GetPortVal(0x2F, &id, 1);
    SetPortVal(0x2E, 0xAA, 1);
    return id;
}

TEST_F(SharingProgramTest, OnlyARunningHolderOfTheIsaMutexCollides) {
    struct Case {
        const char* what;
        const std::string* mutex;  // null: nobody holds one
        uint32_t holdMs;
        uint64_t advanceUs;  // board time between the hold and the read
        bool collides;
    };
    const Case cases[] = {
        {"nobody holds it", nullptr, 0, 0, false},
        {"held and driven", &kIsa, 50, 0, true},
        {"held by a hung program", &kIsa, vboard::kHoldForever, 0, false},
        {"let go before the read", &kIsa, 50, 50'000, false},
        {"the SMBus mutex held", &kSmbus, 50, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(vboard::Board::DefaultProfile());
        if (c.mutex != nullptr) {
            board_->HoldSharedMutex(*c.mutex, c.holdMs);
            board_->AdvanceUs(c.advanceUs);
        }
        const uint32_t id = ReadChipIdUnguarded();
        EXPECT_EQ(id == kChipIdHigh, !c.collides) << std::hex << id;
        EXPECT_EQ(board_->TakeSharedPortCollisions().size(), c.collides ? 1u : 0u);
        if (c.collides) {
            EXPECT_EQ(board_->SharedMutex(kIsa)->collisions, 5u) << "one per access";
        }
        EXPECT_FALSE(board_->SioConfigMode());
    }
}

TEST_F(SharingProgramTest, APollingProgramTakesTheMutexAgainAtEachRelease) {
    board_->PollSharedMutex(kIsa, 10);
    void* mutex = CreateMutexA(nullptr, 0, kIsa.c_str());
    ASSERT_NE(mutex, nullptr);
    for (int round = 0; round < 3; ++round) {
        const uint64_t before = board_->NowUs();
        EXPECT_EQ(WaitForSingleObject(mutex, 100), win32::kWaitObject0);
        EXPECT_EQ(board_->NowUs() - before, 10'000u) << "waited for one hold";
        EXPECT_FALSE(board_->SharedMutex(kIsa)->heldByOther);
        EXPECT_EQ(ReleaseMutex(mutex), 1);
        EXPECT_TRUE(board_->SharedMutex(kIsa)->heldByOther) << "taken again at the release";
    }
    EXPECT_NE(ReadChipIdUnguarded(), kChipIdHigh);
    EXPECT_EQ(board_->TakeSharedPortCollisions().size(), 1u);
}

}  // namespace
}  // namespace simtest
