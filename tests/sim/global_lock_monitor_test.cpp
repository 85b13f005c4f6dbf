// Lighting writes through the variable mailbox are logged as violations unless the OS owns
// the ACPI global lock at that moment.
#include <atomic>

#include "sim/vboard/acpi_contract.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

// Drives the board as the OS would: Send places a mailbox request in memory and raises the SMI,
// Exchange takes or frees the lock word, and the tests then read the board's violation log. The
// log accumulates within a test, so expected counts are running totals.
class LockMonitorTest : public BoardTest {
protected:
    void Send(const std::string& name, uint32_t command) {
        const auto request = MakeRequest(command, name, kSetupGuid, 4, 1, 2);
        WriteMapped(board_->RambAddress(), &request, sizeof request);
        // The request must already be in memory, because this port write starts its handling.
        SetPortVal(board_->SmiCommandPort(), mailbox_hw::kSmiValue, 1);
    }
    // The OS's compare-exchange on the FACS word, from `from` to `to`.
    bool Exchange(uint32_t from, uint32_t to) {
        uintptr_t handle = 0;
        auto* word =
            static_cast<uint32_t*>(MapPhysToLin(uintptr_t(board_->FacsAddress() + 16), 4, &handle));
        EXPECT_NE(word, nullptr);
        // A failed exchange overwrites only the by-value `from`, so callers learn of it solely
        // through false.
        const bool done = std::atomic_ref<uint32_t>(*word).compare_exchange_strong(from, to);
        UnmapPhysicalMemory(handle, word);
        return done;
    }
};

TEST_F(LockMonitorTest, LightingWriteNeedsTheLockOwnedByTheOs) {
    Send("SetupLedData", mailbox_hw::kCommandSet);
    ASSERT_EQ(board_->LockViolations().size(), 1u) << "no owner at all";
    EXPECT_NE(board_->LockViolations()[0].find("SetupLedData offset 4"), std::string::npos)
        << board_->LockViolations()[0];

    ASSERT_TRUE(Exchange(0, vboard::acpi_hw::kGlobalLockOwned));
    Send("SetupLedData", mailbox_hw::kCommandSet);
    EXPECT_EQ(board_->LockViolations().size(), 1u) << "the OS owns the lock";
    ASSERT_TRUE(Exchange(vboard::acpi_hw::kGlobalLockOwned, 0));

    // Needs the word freed just above. Ownership by the firmware doesn't excuse the OS's write, so
    // the total goes from 1 to 2.
    board_->FirmwareTakeGlobalLock(100);
    Send("SetupLedData", mailbox_hw::kCommandSet);
    EXPECT_EQ(board_->LockViolations().size(), 2u) << "the firmware owns the lock";
}

// Both requests go out without the lock, so only the command or the variable name can keep the log
// empty.
TEST_F(LockMonitorTest, ReadsAndOtherVariablesAreNotWatched) {
    Send("SetupLedData", mailbox_hw::kCommandGet);
    Send("Setup", mailbox_hw::kCommandSet);
    EXPECT_TRUE(board_->LockViolations().empty());
}

}  // namespace
}  // namespace simtest
