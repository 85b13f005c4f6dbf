// The package power registers (MSRs 0x606, 0x610, 0x611, 0x614) through KVIO_ReadMSR and
// KVIO_WriteMSR: the energy counter on the board clock at the drawn power, the limits that clamp
// it, the read-only registers, reserved bits and the lock.
#include "sim/vboard/package_power.h"
#include "platform/os.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using namespace vboard;

constexpr uint64_t kSecondUs = 1000000;
// The 0xE in bits 12:8 of kMsrPowerUnit gives this: one joule is 2^14 = 16384 counts.
constexpr uint64_t kCountsPerJoule = 1u << 14;  // the default board's energy unit

class PackagePowerTest : public BoardTest {
protected:
    static uint64_t Read(uint32_t index) {
        // The non-zero fill shows up in a comparison if a read reports success without storing a
        // value; starting at 0 could pass for a real reading.
        uint64_t value = 0xCCCCCCCCCCCCCCCCull;
        EXPECT_NE(KVIO_ReadMSR(index, &value), 0) << std::hex << index;
        return value;
    }
    static bool Write(uint32_t index, uint64_t value) { return KVIO_WriteMSR(index, &value) != 0; }
    // Counts the counter advanced over `us` of board time.
    uint32_t CountsOver(uint64_t us) {
        // Both readings are cut to 32 bits, so the unsigned subtraction gives the right advance
        // even when the counter wraps once in between.
        const auto before = uint32_t(Read(kMsrPackageEnergyStatus));
        board_->AdvanceUs(us);
        return uint32_t(Read(kMsrPackageEnergyStatus)) - before;
    }
};

TEST_F(PackagePowerTest, DefaultBoardDescribesA125WattPart) {
    EXPECT_EQ(Read(kMsrPowerUnit), 0x000A0E03u) << "1/8 W, 1/2^14 J, 1/1024 s";
    // In units of 1/8 W, 1000 counts are 125 W and 0x78 = 120 counts are 15 W.
    EXPECT_EQ(Read(kMsrPackagePowerInfo), 0x007803E8u) << "TDP 1000 counts, minimum 0x78";
    const uint64_t limits = Read(kMsrPackagePowerLimit);
    EXPECT_EQ(limits & kLimitMask, 1000u);
    // The shift binds tighter than the mask, so this isolates the PL2 field: 2024 counts / 8 = 253
    // W.
    EXPECT_EQ(limits >> kPl2Shift & kLimitMask, 2024u);
    EXPECT_NE(limits & kPl1Enable, 0u);
    EXPECT_NE(limits & kPl2Enable, 0u);
    EXPECT_EQ(Read(kMsrPackageEnergyStatus) >> 32, 0u) << "the upper half reads 0";
}

TEST_F(PackagePowerTest, CounterAdvancesAtTheDrawOnTheBoardClockOnly) {
    EXPECT_EQ(board_->PackageDrawMilliwatts(), 65000u);
    // 65 W for one second is 65 J, or 65 * 16384 = 1064960 counts.
    EXPECT_EQ(CountsOver(kSecondUs), 65 * kCountsPerJoule);
    // Reads do not move the clock, and the count does not depend on how often one looks.
    const uint64_t first = Read(kMsrPackageEnergyStatus);
    EXPECT_EQ(Read(kMsrPackageEnergyStatus), first);
    uint32_t stepwise = 0;
    for (int i = 0; i < 1000; ++i) {
        stepwise += CountsOver(1000);
    }
    // One millisecond at 65 W is 1064.96 counts. The board has to carry the fraction from step to
    // step: dropping it each time would give 1064000 here instead of 1064960.
    EXPECT_EQ(stepwise, 65 * kCountsPerJoule);
    board_->SetPackageLoadMilliwatts(4000);
    EXPECT_EQ(CountsOver(kSecondUs), 65536u) << "4 W for one second";
}

TEST_F(PackagePowerTest, EnabledLimitsClampTheDraw) {
    struct Case {
        uint64_t limits;
        uint64_t draw;  // mW, load 200 W
    };
    // Limits are in 1/8 W, so 320 is 40 W and 1200 is 150 W. The lowest enabled limit wins,
    // whichever of the two it is: the last row has PL1 at 250 W and PL2 at 125 W and draws 125 W.
    // With neither enabled the full 200 W load is drawn.
    const Case cases[] = {
        {uint64_t(320) | kPl1Enable | (uint64_t(1200) << kPl2Shift) | kPl2Enable, 40000},
        {uint64_t(320) | (uint64_t(1200) << kPl2Shift) | kPl2Enable, 150000},  // PL1 disabled
        {uint64_t(320) | (uint64_t(1200) << kPl2Shift), 200000},               // none enabled
        {uint64_t(2000) | kPl1Enable | (uint64_t(1000) << kPl2Shift) | kPl2Enable, 125000},
    };
    board_->SetPackageLoadMilliwatts(200000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draw);
        ASSERT_TRUE(Write(kMsrPackagePowerLimit, c.limits));
        EXPECT_EQ(Read(kMsrPackagePowerLimit), c.limits);
        EXPECT_EQ(board_->PackageDrawMilliwatts(), c.draw);
        // Multiplying before dividing keeps the milliwatts exact: 40000 * 16384 / 1000 = 655360
        // counts.
        EXPECT_EQ(CountsOver(kSecondUs), c.draw * kCountsPerJoule / 1000);
    }
}

TEST_F(PackagePowerTest, CounterWrapsAt32Bits) {
    // SetMsr places the counter directly, because a write through KVIO_WriteMSR is refused for
    // this register.
    board_->SetMsr(kMsrPackageEnergyStatus, 0xFFFFFF00);
    board_->SetPackageLoadMilliwatts(1000);  // 16384 counts a second
    board_->AdvanceUs(kSecondUs);
    // 0xFFFFFF00 is 256 counts short of the wrap, so 16384 more leave 16128 = 0x3F00, with nothing
    // carried into the upper half.
    EXPECT_EQ(Read(kMsrPackageEnergyStatus), (0xFFFFFF00u + 16384u) & 0xFFFFFFFFu);
}

TEST_F(PackagePowerTest, ReadOnlyRegistersReservedBitsAndTheLock) {
    for (uint32_t index : {kMsrPowerUnit, kMsrPackageEnergyStatus, kMsrPackagePowerInfo}) {
        SCOPED_TRACE(index);
        // The clock stands still through the loop, so even the energy counter must read the same
        // before and after the refused write.
        const uint64_t before = Read(index);
        EXPECT_FALSE(Write(index, 0x1234)) << "a write faults";
        EXPECT_EQ(Read(index), before);
    }
    const uint64_t limits = Read(kMsrPackagePowerLimit);
    EXPECT_FALSE(Write(kMsrPackagePowerLimit, limits | 1ull << 24)) << "reserved bit 24";
    EXPECT_FALSE(Write(kMsrPackagePowerLimit, limits | 1ull << 56)) << "reserved bit 56";
    EXPECT_EQ(Read(kMsrPackagePowerLimit), limits);
    // The lock goes last: once it is set, later writes to this register change nothing, so the
    // reserved-bit checks have to come first.
    ASSERT_TRUE(Write(kMsrPackagePowerLimit, limits | kPowerLimitLock));
    // A locked write differs from a reserved-bit write: it reports success, yet the 15 W limit it
    // carries (0x78 counts) must not appear in the next read.
    EXPECT_TRUE(Write(kMsrPackagePowerLimit, 0x78 | kPl1Enable)) << "accepted, then ignored";
    EXPECT_EQ(Read(kMsrPackagePowerLimit), limits | kPowerLimitLock);
}

TEST_F(PackagePowerTest, SavedBoardKeepsCounterLimitsAndLoad) {
    board_->SetPackageLoadMilliwatts(30000);
    board_->AdvanceUs(3 * kSecondUs);
    // The low fields are 0x140 = 320 counts (40 W) and 0x280 = 640 counts (80 W). Both lie above
    // the 30 W load, so the limits do not disturb the count expected at the end.
    ASSERT_TRUE(Write(kMsrPackagePowerLimit, 0x18140 | uint64_t(0x18280) << kPl2Shift));
    const uint64_t counter = Read(kMsrPackageEnergyStatus);
    // From here on board_ is the board rebuilt from the saved state, so the checks below see only
    // what the state carried.
    Use(board_->SaveState());
    EXPECT_EQ(Read(kMsrPackageEnergyStatus), counter);
    EXPECT_EQ(Read(kMsrPackagePowerLimit), 0x18140 | uint64_t(0x18280) << kPl2Shift);
    EXPECT_EQ(board_->PackageLoadMilliwatts(), 30000u);
    EXPECT_EQ(CountsOver(kSecondUs), 30 * kCountsPerJoule);
}

}  // namespace
}  // namespace simtest
