// ACPI discovery and the global lock against the board's tables and firmware agent.
#include "platform/acpi.h"

#include <gtest/gtest.h>

#include "platform/acpi_layout.h"
#include "sim/vboard/acpi_contract.h"
#include "sim/vboard/pm1_event_block.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using vboard::Board;
using vboard::OpKind;
namespace acpi_hw = vboard::acpi_hw;

// 36 + 256 * 4 = 1060: an RSDT entry is a 32-bit address, and the search caps the table at 256 of
// them.
constexpr uint32_t kRsdtMapLength = 1060;  // the RSDT header and 256 entries

uint32_t SignatureAt(const Board& board, uint64_t address) {
    uint32_t signature = 0;
    board.ReadPhys(address, &signature, 4);
    return signature;
}

size_t MapsOfLength(const Board& board, uint32_t length) {
    size_t n = 0;
    for (const auto& e : board.Log()) {
        n += e.kind == OpKind::Map && e.width == length;
    }
    return n;
}

TEST(AcpiTables, RsdpSearchFindsTheFadt) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        const uint32_t fadt = FindAcpiTable(acpi_hw::kSigFadt);
        ASSERT_NE(fadt, 0u);
        EXPECT_EQ(SignatureAt(board, fadt), acpi_hw::kSigFadt);
        uint32_t facs = 0;
        // The FACS address is followed from the table just found, so the check covers its contents
        // and not only its signature.
        board.ReadPhys(fadt + offsetof(acpi::Fadt, firmwareCtrl), &facs, 4);
        EXPECT_EQ(facs, board.FacsAddress());
        EXPECT_EQ(FindAcpiTable(acpi_hw::Signature("XXXX")), 0u);
    });
}

TEST(AcpiTables, OverlongRsdtExaminesOnly256Entries) {
    WithBoard(Board::VariantProfile("rsdt-overlong"), [](Board& board) {
        board.ClearLog();
        // An absent signature makes the search go through every entry it is willing to read; a
        // match could end it early and leave the limit untested.
        EXPECT_EQ(FindAcpiTable(acpi_hw::Signature("XXXX")), 0u);
        EXPECT_EQ(MapsOfLength(board, sizeof(acpi::TableHeader)), 256u);
        EXPECT_EQ(MapsOfLength(board, kRsdtMapLength), 1u);
    });
}

// With the signature spoiled, the table is recognised by where its dsdt field leads: the target
// starts with the DSDT signature. GetPm1EventPort must find its port through this table too.
TEST(AcpiTables, MisnamedFadtIsFoundThroughItsDsdtPointer) {
    WithBoard(Board::VariantProfile("fadt-misnamed"), [](Board& board) {
        const uint32_t fadt = FindAcpiTable(acpi_hw::kSigFadt);
        ASSERT_NE(fadt, 0u);
        EXPECT_NE(SignatureAt(board, fadt), acpi_hw::kSigFadt);
        uint32_t dsdt = 0;
        board.ReadPhys(fadt + offsetof(acpi::Fadt, dsdt), &dsdt, 4);
        EXPECT_EQ(SignatureAt(board, dsdt), acpi_hw::kSigDsdt);
        EXPECT_EQ(GetPm1EventPort(), board.Pm1aEventPort());
    });
}

// Each case states the result and whether physical memory is mapped. In firmware-table the copy
// arrives without a single mapping; in firmware-table-empty the call returns 0 and still maps
// nothing, so an empty answer does not fall back to the memory search. In no-rsdp the search is
// made and fails.
TEST(AcpiTables, ReadAcpiTableByEveryRoute) {
    struct Case {
        const char* variant;
        uint32_t expected;
        bool searchesMemory;
    };
    for (const Case& c : {Case{"default", 1, true}, Case{"firmware-table", 1, false},
                          Case{"firmware-table-empty", 0, false}, Case{"no-rsdp", 0, true}}) {
        SCOPED_TRACE(c.variant);
        WithBoard(std::string(c.variant) == "default" ? Board::DefaultProfile()
                                                      : Board::VariantProfile(c.variant),
                  [&](Board& board) {
                      uint8_t copy[kFadtCopySize] = {};
                      EXPECT_EQ(ReadAcpiTable(acpi_hw::kSigFadt, copy, sizeof copy), c.expected);
                      EXPECT_EQ(board.Count(OpKind::Map) > 0, c.searchesMemory);
                      if (c.expected == 1) {
                          acpi::Fadt fadt;
                          memcpy(&fadt, copy, sizeof fadt);
                          EXPECT_EQ(fadt.header.signature, acpi_hw::kSigFadt);
                          EXPECT_EQ(fadt.pm1aEventBlock, board.Pm1aEventPort());
                          EXPECT_EQ(fadt.smiCommand, board.SmiCommandPort());
                          // The buffer began as zeros, so a nonzero byte at index header.length
                          // would have been copied from beyond the table's end.
                          EXPECT_EQ(copy[fadt.header.length], 0)
                              << "nothing past the table is copied";
                      }
                  });
    }
}

// Port writes to the PM1 block and the release register.
size_t Pm1Writes(const Board& board) {
    size_t n = 0;
    for (const auto& e : board.Log()) {
        // The upper bound is inclusive, since the release register itself sits at
        // kLockReleaseOffset.
        n += e.kind == OpKind::PortWrite && e.address >= board.Pm1aEventPort() &&
             e.address <= uint64_t(board.Pm1aEventPort()) + vboard::kLockReleaseOffset;
    }
    return n;
}

TEST(GlobalLock, FreeLockIsTakenAndReleasedQuietly) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        EXPECT_EQ(AcquireGlobalLock(kGlobalLockTimeoutMs), 1u);
        EXPECT_EQ(board.GlobalLockWord(), acpi_hw::kGlobalLockOwned);
        ReleaseGlobalLock();
        EXPECT_EQ(board.GlobalLockWord(), 0u);
        EXPECT_EQ(Pm1Writes(board), 0u) << "no one waited, so nobody is signalled";
    });
}

// The firmware keeps the lock for 60 s, far beyond the wait of about 3 s. The failed call does not
// withdraw its pending bit, so the word ends with both bits set.
TEST(GlobalLock, FirmwareOwnerPastTheTimeoutLeavesPendingSet) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        board.FirmwareTakeGlobalLock(60000);
        const uint64_t start = board.NowUs();
        EXPECT_EQ(AcquireGlobalLock(kGlobalLockTimeoutMs), 0u);
        const uint64_t waitedMs = (board.NowUs() - start) / 1000;
        EXPECT_GE(waitedMs, 2990u);
        EXPECT_LE(waitedMs, 3100u);
        EXPECT_EQ(board.GlobalLockWord(), acpi_hw::kGlobalLockOwned | acpi_hw::kGlobalLockPending);
    });
}

// A 500 ms hold ends well inside the timeout, so the call succeeds after about that long.
// Ownership then passes with the pending bit cleared: the word equals kGlobalLockOwned alone.
TEST(GlobalLock, WaiterGetsTheLockWhenTheFirmwareReleases) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        board.FirmwareTakeGlobalLock(500);
        const uint64_t start = board.NowUs();
        EXPECT_EQ(AcquireGlobalLock(kGlobalLockTimeoutMs), 1u);
        const uint64_t waitedMs = (board.NowUs() - start) / 1000;
        EXPECT_GE(waitedMs, 490u);
        EXPECT_LE(waitedMs, 600u);
        EXPECT_EQ(board.GlobalLockWord(), acpi_hw::kGlobalLockOwned);
        // The firmware saw our pending bit and signalled its release through GBL_STS.
        EXPECT_NE(board.PortRead(board.Pm1aEventPort(), 1) & vboard::kPm1StsGblSts, 0u);
        ReleaseGlobalLock();
        EXPECT_EQ(board.GlobalLockWord(), 0u);
    });
}

// The order matters: the OS must own the lock before the firmware asks, or there is no pending bit
// to react to at release. Freed and signalled, the lock goes straight to the firmware, which is
// why the word ends owned and not 0.
TEST(GlobalLock, ReleaseWithPendingSignalsTheFirmware) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        ASSERT_EQ(AcquireGlobalLock(kGlobalLockTimeoutMs), 1u);
        board.FirmwareTakeGlobalLock(100);  // finds the lock owned: sets pending and waits
        EXPECT_EQ(board.GlobalLockWord(), acpi_hw::kGlobalLockOwned | acpi_hw::kGlobalLockPending);
        EXPECT_EQ(board.LockAgent().pendingSeen, 1u);
        ReleaseGlobalLock();
        const auto agent = board.LockAgent();
        EXPECT_EQ(agent.releaseSignals, 1u);
        EXPECT_EQ(agent.gblEnWrites, 1u);
        EXPECT_EQ(agent.gblStsClears, 1u);
        EXPECT_EQ(agent.acquisitions, 1u) << "the firmware took the lock once we signalled";
        EXPECT_EQ(board.GlobalLockWord(), acpi_hw::kGlobalLockOwned);
    });
}

// The wait for the enable has a bound of its own, so the call takes 10 s although the timeout
// passed is about 3 s. A word still at 0 shows that neither the owned nor the pending bit was left
// behind.
TEST(GlobalLock, NeverEnabledGivesUpAfterTenSecondsWithoutTouchingTheWord) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        board.SetGlobalLockEnabled(false);
        const uint64_t start = board.NowUs();
        EXPECT_EQ(AcquireGlobalLock(kGlobalLockTimeoutMs), 0u);
        const uint64_t waitedMs = (board.NowUs() - start) / 1000;
        EXPECT_GE(waitedMs, 10000u);
        EXPECT_LE(waitedMs, 10200u);
        EXPECT_EQ(board.GlobalLockWord(), 0u);
    });
}

}  // namespace
