// Boards whose firmware puts its blocks elsewhere: the product finds the SMI command port, the
// PM1 event block, the RAMB buffer and the RSDP where the tables say, and the integrated
// graphics only when both host-bridge registers enable it.
#include <gtest/gtest.h>

#include "platform/acpi.h"
#include "platform/mailbox.h"
#include "platform/primitives.h"
#include "sim/vboard/acpi_contract.h"
#include "sim/vboard/variable_guids.h"
#include "sim/vboard/variable_store.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using vboard::Board;
using vboard::OpKind;

const uint16_t kSetup[] = {'S', 'e', 't', 'u', 'p', 0};

struct Moved {
    const char* variant;
    uint16_t smiPort;
    uint16_t pm1Block;
    uint64_t ramb;
};

// Each variant row differs from the default in at most one column. rsdp-low repeats the default
// numbers, because only the way to the tables changes there.
const Moved kMoved[] = {
    {"default", 0xB2, 0x1800, 0x7AE00000},   {"smi-port-moved", 0xB6, 0x1800, 0x7AE00000},
    {"pm1-moved", 0xB2, 0x0400, 0x7AE00000}, {"ramb-moved", 0xB2, 0x1800, 0x7AD00000},
    {"rsdp-low", 0xB2, 0x1800, 0x7AE00000},
};

nlohmann::ordered_json ProfileOf(const char* variant) {
    return std::string(variant) == "default" ? Board::DefaultProfile()
                                             : Board::VariantProfile(variant);
}

TEST(MovedFirmwareBlocks, MailboxUsesThePortAndBufferTheTablesName) {
    const Guid setupGuid = vboard::ParseGuid(vboard::variable_guids::kSetupGuid);
    for (const Moved& m : kMoved) {
        SCOPED_TRACE(m.variant);
        WithBoard(ProfileOf(m.variant), [&](Board& board) {
            // The board's own layout is asserted before the product runs, so a wrong profile stops
            // the case instead of looking like a failed lookup.
            ASSERT_EQ(board.SmiCommandPort(), m.smiPort) << "the variant's own layout";
            ASSERT_EQ(board.RambAddress(), m.ramb);
            EXPECT_EQ(LocateMailbox(), m.ramb);
            EXPECT_TRUE(SetFirmwareVariable(kSetup, &setupGuid, 83, 1, 0x5A));
            // The write is confirmed in the board's variable store, independently of the mailbox;
            // only then is the same byte read back through the mailbox.
            EXPECT_EQ(board.Variable("Setup", setupGuid).value().at(83), 0x5A);
            const VariableTransfer read = GetFirmwareVariable(kSetup, &setupGuid, 83, 1);
            EXPECT_TRUE(read.transferred);
            // The mask keeps the one byte asked for, as the transfer may carry neighbouring bytes
            // above it.
            EXPECT_EQ(read.value & 0xFF, 0x5Au);
            for (const auto& e : board.Log()) {
                if (e.kind == OpKind::Smi) {
                    EXPECT_EQ(e.address, m.smiPort);
                }
            }
            // Two logged requests also keep the loop above from passing on a log without any SMI.
            EXPECT_EQ(board.MailboxLog().size(), 2u) << "both requests reached the firmware";
        });
    }
}

// The release finds the pending bit and signals at the block the FADT names. The port check spares
// rows that use the default block: with the block at 0x0400 an access to 0x1830 fails it, with
// 0x1800 it passes.
TEST(MovedFirmwareBlocks, LockReleaseSignalsThroughThePm1BlockTheFadtNames) {
    for (const Moved& m : kMoved) {
        SCOPED_TRACE(m.variant);
        WithBoard(ProfileOf(m.variant), [&](Board& board) {
            ASSERT_EQ(board.Pm1aEventPort(), m.pm1Block);
            ASSERT_EQ(AcquireGlobalLock(3000), 1u);
            board.FirmwareTakeGlobalLock(100);  // finds the lock owned: sets pending and waits
            ReleaseGlobalLock();
            const auto agent = board.LockAgent();
            EXPECT_EQ(agent.releaseSignals, 1u);
            EXPECT_EQ(agent.acquisitions, 1u) << "the firmware took the lock at the signal";
            EXPECT_EQ(board.GlobalLockWord(), vboard::acpi_hw::kGlobalLockOwned);
            for (const auto& e : board.Log()) {
                if (e.kind == OpKind::PortWrite || e.kind == OpKind::PortRead) {
                    EXPECT_TRUE(e.address < 0x1800 || e.address > 0x1833 || m.pm1Block == 0x1800)
                        << "an access to the default PM1 block at 0x" << std::hex << e.address;
                }
            }
        });
    }
}

// The four profiles cover all combinations of the two enables; either register alone yields 0.
TEST(IntegratedGraphics, ActiveOnlyWhenBothHostBridgeRegistersEnableIt) {
    const std::pair<const char*, uint8_t> cases[] = {
        {"default", 1}, {"igd-0x50-only", 0}, {"igd-0x54-only", 0}, {"no-igd", 0}};
    for (auto [variant, active] : cases) {
        SCOPED_TRACE(variant);
        WithBoard(ProfileOf(variant), [&](Board&) {
            // 0xCC is neither answer, so a call that leaves the flag unwritten fails every case,
            // inactive ones included.
            uint8_t flag = 0xCC;
            GetIgdActive(&flag);
            EXPECT_EQ(flag, active);
        });
    }
}

}  // namespace
