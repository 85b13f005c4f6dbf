// PM1 event registers and the firmware's side of the ACPI global lock, driven as the OS does
// it: compare-exchange on the FACS word through a mapping, port accesses for the signalling.
#include <atomic>

#include "sim/vboard/acpi_contract.h"
#include "sim/vboard/pm1_event_block.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

namespace acpi_hw = vboard::acpi_hw;

// Base of the block: status in the first two bytes, enable in the next two. The byte with the
// release strobe is reached at offset 0x30 from the same base.
constexpr uint16_t kPm1a = 0x1800;
// A dword read at the base puts the enable register in the upper 16 bits, hence the shift; a byte
// read at base + 2 sees the same bit unshifted.
constexpr uint32_t kGblEn = (uint32_t(vboard::kPm1EnGblEn) << 16);
constexpr uint8_t kGblSts = vboard::kPm1StsGblSts;

class Pm1Test : public BoardTest {};

TEST_F(Pm1Test, DwordAndByteViewsAgree) {
    const uint32_t dword = In(kPm1a, 4);
    EXPECT_NE(dword & kGblEn, 0u) << "the firmware enabled the global lock at boot";
    // Byte i of the block must equal bits 8i to 8i+7 of the dword, as little-endian port access
    // requires.
    for (uint16_t i = 0; i < 4; ++i) {
        EXPECT_EQ(In(kPm1a + i, 1), (dword >> (8 * i)) & 0xFF) << i;
    }
    board_->SetGlobalLockEnabled(false);
    EXPECT_EQ(In(kPm1a, 4) & kGblEn, 0u);
    EXPECT_EQ(In(kPm1a + 2, 1) & vboard::kPm1EnGblEn, 0u);
}

TEST_F(Pm1Test, EnableKeepsWritesAndStatusClearsOnlyWhereOneIsWritten) {
    Out8(kPm1a + 2, 0x00);
    EXPECT_EQ(In(kPm1a, 4) & kGblEn, 0u);
    Out8(kPm1a + 2, vboard::kPm1EnGblEn);
    EXPECT_NE(In(kPm1a, 4) & kGblEn, 0u);
    // Two writes reached the enable byte but one is counted: the write of 0 does not add to
    // gblEnWrites.
    EXPECT_EQ(board_->LockAgent().gblEnWrites, 1u);

    // Make the firmware raise GBL_STS: it releases a lock the OS asked for.
    board_->FirmwareTakeGlobalLock(1);
    uintptr_t handle = 0;
    auto* facs = static_cast<uint8_t*>(MapPhysToLin(uintptr_t(board_->FacsAddress()), 24, &handle));
    ASSERT_NE(facs, nullptr);
    // The lock word lies at offset 16 of the FACS, so the 24 mapped bytes cover it. Going through
    // atomic_ref makes the exchange act on the mapped memory itself.
    std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(facs + 16));
    uint32_t owned = acpi_hw::kGlobalLockOwned;
    // Owned (2) becomes owned plus pending (3). The pending bit is what makes the firmware raise
    // GBL_STS when its 1 ms hold ends; without it the release would be silent.
    ASSERT_TRUE(word.compare_exchange_strong(owned, 3u));
    Sleep(1);
    EXPECT_EQ(word.load(), 0u);
    UnmapPhysicalMemory(handle, facs);
    ASSERT_NE(In(kPm1a, 1) & kGblSts, 0u);

    // Status bits are cleared by writing 1 to them. Neither of these two writes puts a 1 on
    // GBL_STS, so it must survive both, and gblStsClears must not count them.
    Out8(kPm1a, 0x00);
    Out8(kPm1a + 1, 0xFF);
    EXPECT_NE(In(kPm1a, 1) & kGblSts, 0u) << "writing 0, or to the other byte, keeps it";
    Out8(kPm1a, kGblSts);
    EXPECT_EQ(In(kPm1a, 1) & kGblSts, 0u);
    EXPECT_EQ(board_->LockAgent().gblStsClears, 1u);
}

TEST_F(Pm1Test, ReleaseBitIsAStrobe) {
    const uint32_t before = In(kPm1a + 0x30, 1);
    // The read value is written back with the strobe added, so the neighbouring bits keep their
    // state. The strobe itself is counted as a signal and not stored.
    Out8(kPm1a + 0x30, uint8_t(before | vboard::kLockReleaseStrobe));
    EXPECT_EQ(In(kPm1a + 0x30, 1), before) << "other bits keep, bit 7 reads 0";
    EXPECT_EQ(board_->LockAgent().releaseSignals, 1u);
}

// Keeps the FACS mapped for the whole test, so that test code playing the OS and the simulated
// firmware work on the same lock word.
class GlobalLockTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        facs_ = static_cast<uint8_t*>(MapPhysToLin(uintptr_t(board_->FacsAddress()), 24, &handle_));
        ASSERT_NE(facs_, nullptr);
    }
    void TearDown() override {
        UnmapPhysicalMemory(handle_, facs_);
        // Checked after the unmap and before the base teardown, while board_ can still be asked: a
        // mapping left open by a test fails here.
        EXPECT_EQ(board_->OpenMappings(), 0u);
        BoardTest::TearDown();
    }
    std::atomic_ref<uint32_t> Word() { return std::atomic_ref<uint32_t>(*Lock()); }
    uint32_t* Lock() { return reinterpret_cast<uint32_t*>(facs_ + 16); }
    // The OS's release: clear both bits, and signal when the firmware was waiting.
    void OsRelease() {
        uint32_t old = Word().load();
        // A failed exchange reloads old, so when the loop ends old is the value that was really
        // replaced. The pending test below therefore cannot miss a bit the firmware set after the
        // first load.
        while (!Word().compare_exchange_weak(old, old & ~3u)) {
        }
        if (old & acpi_hw::kGlobalLockPending) {
            Out8(kPm1a + 2, uint8_t(In(kPm1a + 2, 1) | vboard::kPm1EnGblEn));
            Out8(kPm1a, uint8_t(In(kPm1a, 1) | kGblSts));
            // The strobe comes after the word is cleared and after the enable and status writes,
            // because a waiting firmware takes the lock as soon as it sees this signal.
            Out8(kPm1a + 0x30, uint8_t(In(kPm1a + 0x30, 1) | vboard::kLockReleaseStrobe));
        }
    }
    uint8_t* facs_ = nullptr;
    uintptr_t handle_ = 0;
};

TEST_F(GlobalLockTest, FirmwareHoldsForItsTimeInVirtualMilliseconds) {
    board_->FirmwareTakeGlobalLock(10);
    EXPECT_EQ(Word().load(), acpi_hw::kGlobalLockOwned);
    // The hold is 10 ms = 10000 us, so at 9999 us the word is still owned and one more microsecond
    // frees it.
    board_->AdvanceUs(9999);
    EXPECT_EQ(Word().load(), acpi_hw::kGlobalLockOwned);
    board_->AdvanceUs(1);
    EXPECT_EQ(Word().load(), 0u);
    EXPECT_EQ(In(kPm1a, 1) & kGblSts, 0u) << "nobody was waiting, so no signal";

    board_->FirmwareTakeGlobalLock(2);  // released as the OS spins on GetTickCount
    const uint32_t start = GetTickCount();
    // The unsigned difference stays correct if the tick count wraps. Waiting for 3 ms leaves the 2
    // ms hold time to expire.
    while (GetTickCount() - start < 3) {
    }
    EXPECT_EQ(Word().load(), 0u);
    EXPECT_EQ(board_->LockAgent().acquisitions, 2u);
}

TEST_F(GlobalLockTest, FirmwareWaitsForTheOsReleaseSignal) {
    uint32_t expected = 0;
    ASSERT_TRUE(Word().compare_exchange_strong(expected, acpi_hw::kGlobalLockOwned));
    board_->FirmwareTakeGlobalLock(5);
    // The firmware finds the lock owned, so it only adds the pending bit (2 becomes 3) and waits;
    // this counts in pendingSeen and not in acquisitions.
    EXPECT_EQ(Word().load(), acpi_hw::kGlobalLockOwned | acpi_hw::kGlobalLockPending);
    EXPECT_EQ(board_->LockAgent().pendingSeen, 1u);
    EXPECT_EQ(board_->LockAgent().acquisitions, 0u);

    // Time passing while the OS holds the lock does not let the firmware in.
    board_->AdvanceUs(1000000);
    EXPECT_EQ(board_->LockAgent().acquisitions, 0u);
    EXPECT_EQ(Word().load(), 3u);

    OsRelease();
    EXPECT_EQ(board_->LockAgent().releaseSignals, 1u);
    EXPECT_EQ(board_->LockAgent().acquisitions, 1u);
    EXPECT_EQ(Word().load(), acpi_hw::kGlobalLockOwned) << "the firmware took it at the signal";
    // The 5 ms hold runs from the signal, not from the request made a second of board time
    // earlier; otherwise the lock would already have been free above.
    Sleep(5);
    EXPECT_EQ(Word().load(), 0u);
}

TEST_F(GlobalLockTest, OsWaitingOnFirmwareGetsGblSts) {
    board_->FirmwareTakeGlobalLock(3);
    // The OS's acquire attempt: owned, so it sets pending and retries after a sleep.
    uint32_t old = Word().load();
    ASSERT_TRUE(Word().compare_exchange_strong(old, 3u));
    int attempts = 0;
    bool taken = false;
    // Traced for the 3 ms hold: attempt 1 expects 2, finds 3 and reloads old; attempt 2 swaps 3
    // for 3, still owned; attempt 3 finds 0 and reloads; attempt 4 swaps 0 for 2 and has the lock.
    // The cap of 10 ends the loop if the firmware does not let go.
    while (!taken && attempts < 10) {
        ++attempts;
        Sleep(1);
        // While the lock is owned, the pending bit is kept set; once it is free, it is taken as 2,
        // without pending. That is why the OsRelease below sends no signal.
        const uint32_t desired = (old & acpi_hw::kGlobalLockOwned) ? 3u : 2u;
        taken =
            Word().compare_exchange_strong(old, desired) && (old & acpi_hw::kGlobalLockOwned) == 0;
    }
    EXPECT_TRUE(taken);
    EXPECT_GE(attempts, 3);
    EXPECT_NE(In(kPm1a, 1) & kGblSts, 0u) << "the firmware signalled its release";
    OsRelease();
    EXPECT_EQ(Word().load(), 0u);
    EXPECT_EQ(board_->LockAgent().releaseSignals, 0u) << "no pending bit, no signal";
}

}  // namespace
}  // namespace simtest
