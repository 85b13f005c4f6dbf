// Virtual time: Sleep and GetTickCount advance the board's clock, never the real one, and the
// modelled hardware time adds each operation's cost to the waits.
#include <chrono>
#include <thread>

#include "platform/os.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using vboard::OpKind;

using ClockTest = BoardTest;

TEST_F(ClockTest, SleepOfASecondCostsNoRealSecond) {
    const auto realStart = std::chrono::steady_clock::now();
    const uint64_t start = board_->NowUs();
    Sleep(1000);
    EXPECT_EQ(board_->NowUs() - start, 1000000u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(200));
}

// On Windows the libraries wait on the system's clock: the board's clock then keeps up with
// real time, and virtual waits still move it ahead at once.
TEST_F(ClockTest, AClockThatFollowsTheHostNeverRunsBehindIt) {
    board_->FollowHostClock();
    const uint64_t start = board_->NowUs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint32_t v = 0;
    GetPortVal(0x80, &v, 1);
    const uint64_t afterRealWait = board_->NowUs();
    EXPECT_GE(afterRealWait - start, 30000u);
    Sleep(1000);
    GetPortVal(0x80, &v, 1);
    EXPECT_GE(board_->NowUs() - afterRealWait, 1000000u) << "a virtual wait is not undone";
}

TEST_F(ClockTest, TickCountStepsSoASpinningWaitEnds) {
    const uint32_t start = GetTickCount();
    int calls = 0;
    while (GetTickCount() - start < 5) {
        ++calls;
        ASSERT_LT(calls, 100000);
    }
    // 10 us a call: 5 ms take about 500 calls.
    EXPECT_GE(calls, 495);
    EXPECT_LE(calls, 501);
    Sleep(7);
    EXPECT_GE(GetTickCount() - start, 12u);
}

TEST_F(ClockTest, ModelledTimeIsCostsPlusWaits) {
    board_->ClearLog();
    uint32_t v = 0;
    GetPortVal(0x1800, &v, 4);
    GetPortVal(0x80, &v, 1);
    SetPortVal(0xB2, 0x42, 1);  // an SMI nobody serves still costs an SMI
    uint64_t msr = 0;
    KVIO_ReadMSR(0x1A2, &msr);
    uintptr_t handle = 0;
    void* p = MapPhysToLin(0x1000, 16, &handle);
    UnmapPhysicalMemory(handle, p);
    Sleep(3);
    EXPECT_EQ(board_->Count(OpKind::PortRead), 2u);
    EXPECT_EQ(board_->Count(OpKind::Smi), 1u);
    EXPECT_EQ(board_->Count(OpKind::MsrRead), 1u);
    EXPECT_EQ(board_->Count(OpKind::Sleep), 1u);
    const double costs =
        2 * vboard::ModelledCostMicros(OpKind::PortRead) + vboard::ModelledCostMicros(OpKind::Smi) +
        vboard::ModelledCostMicros(OpKind::MsrRead) + vboard::ModelledCostMicros(OpKind::Map) +
        vboard::ModelledCostMicros(OpKind::Unmap);
    EXPECT_DOUBLE_EQ(costs, 2 + 20 + 0.5 + 8 + 2);
    EXPECT_DOUBLE_EQ(board_->ModelledMicros(), costs + 3000);

    board_->ClearLog();
    EXPECT_DOUBLE_EQ(board_->ModelledMicros(), 0.0);
    EXPECT_TRUE(board_->Log().empty());
}

TEST_F(ClockTest, EveryKindHasANameAndTheLogCarriesTheVirtualTime) {
    for (uint32_t k = 0; k < uint32_t(OpKind::Count); ++k) {
        EXPECT_STRNE(vboard::OpKindName(OpKind(k)), "Unknown") << k;
    }
    Sleep(2);
    uint32_t v = 0;
    GetPortVal(0x1800, &v, 4);
    const auto log = board_->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].timeUs, 0u);
    EXPECT_EQ(log[1].timeUs, 2000u);
}

}  // namespace
}  // namespace simtest
