// Boot and lighting items through the loaded plug-in.
#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;

// The boot item's variable is looked up under this GUID, while the lighting tests address
// SetupLedData under testboard::kSetupGuid.
const Guid kGlobalGuid = testboard::kGlobalVariableGuid;

// 1 requests the setup screen (written again when already requested), 0 withdraws a pending
// request and writes nothing when there is none; the other bits stay. The operation does not
// matter.
TEST(EnterSetup, OneRequestsTheSetupScreenZeroWithdrawsIt) {
    struct Case {
        uint8_t before;
        uint32_t value;
        uint32_t operation;
        uint8_t after;
        size_t writes;  // set requests of "OsIndications"
    };
    // Setting 1 ORs in bit 0, so 0x04 becomes 0x05, and 0x01 is sent again unchanged. Setting 0
    // clears only that bit, so 0xFF becomes 0xFE. With 0x04 the bit is already clear, so no
    // request is expected.
    const Case cases[] = {
        {0x00, 1, 0, 0x01, 1}, {0x04, 1, 3, 0x05, 1}, {0x01, 1, 0, 0x01, 1},
        {0xFE, 1, 1, 0xFF, 1}, {0x05, 0, 0, 0x04, 1}, {0xFF, 0, 3, 0xFE, 1},
        {0x01, 0, 2, 0x00, 1}, {0x04, 0, 0, 0x04, 0}, {0x00, 0, 3, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << int(c.before) << " set " << c.value
                                        << " operation " << c.operation);
        WithBoard(
            Default(),
            [&](vboard::Board& board) {
                PluginHost host;
                // Counted after the host is constructed, so that only requests caused by the
                // item's set enter the difference.
                const size_t setsBefore = Sets(board).size();
                EXPECT_EQ(host.Set(kEnterSetup, c.value, c.operation).status, ITEM_STATUS_OK);
                EXPECT_EQ(VariableByte(board, "OsIndications", kGlobalGuid, 0), c.after);
                const auto sets = Sets(board);
                // This must stop the test on a mismatch, because sets.back() below is only
                // meaningful when the set has added a request.
                ASSERT_EQ(sets.size() - setsBefore, c.writes);
                if (c.writes != 0) {
                    EXPECT_EQ(sets.back().name, "OsIndications");
                    EXPECT_EQ(sets.back().size, 1u);
                    EXPECT_EQ(sets.back().data, c.after);
                }
                // The item can only be set: a get is refused even right after a set that
                // succeeded.
                EXPECT_EQ(host.Get(kEnterSetup).status, ITEM_STATUS_NOT_SUPPORTED);
            },
            [&](vboard::Board& board) {
                // This second callback prepares the board before the body constructs the host, so
                // the plug-in already finds the byte in place when it loads.
                SetVariableByte(board, "OsIndications", kGlobalGuid, 0, c.before);
            });
    }
}

// Stored byte -> switch read; then a set of `set` writes `written`.
struct SwitchCase {
    uint8_t stored;
    uint32_t reads;
    uint32_t set;
    uint8_t written;
};

// Even bytes read as on and odd ones as off, but each state has two encodings, and the companion
// flag picks the pair. A get that finds 0 or 3 makes later sets use 0 for on and 3 for off; one
// that finds 1 or 2 makes them use 2 for on and 1 for off. Stored 3 set to 1 therefore gives 0,
// whereas stored 1 set to 1 gives 2.
TEST(LightingSwitch, DecodesAndEncodesWithTheCompanionFlag) {
    const SwitchCase cases[] = {
        {0, 1, 0, 3}, {0, 1, 1, 0}, {1, 0, 1, 2}, {1, 0, 0, 1},
        {2, 1, 0, 1}, {2, 1, 1, 2}, {3, 0, 1, 0}, {3, 0, 0, 3},
    };
    for (const SwitchCase& c : cases) {
        for (uint32_t id : {kS0Switch, kS5Switch}) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << id << " stored " << int(c.stored) << " set " << c.set);
            const uint32_t offset = id == kS0Switch ? 4 : 5;
            WithBoard(
                Default(),
                [&](vboard::Board& board) {
                    PluginHost host;
                    // The get has to come before the set, since decoding the stored byte is what
                    // establishes the companion flag the set encodes with.
                    const auto read = host.Get(id);
                    EXPECT_EQ(read.status, ITEM_STATUS_OK);
                    EXPECT_EQ(read.value, c.reads);
                    EXPECT_EQ(host.Set(id, c.set, 0).status, ITEM_STATUS_OK);
                    EXPECT_EQ(VariableByte(board, "SetupLedData", testboard::kSetupGuid, offset),
                              c.written);
                    EXPECT_EQ(board.GlobalLockWord(), 0u) << "the lock is released";
                },
                [&](vboard::Board& board) {
                    SetVariableByte(board, "SetupLedData", testboard::kSetupGuid, offset, c.stored);
                });
        }
    }
}

// The stored byte is 0, for which a preceding get would lead to 0 for on and 3 for off. Without
// that get the results are 2 and 1, which shows that the set does not derive the flag from the
// stored byte itself.
TEST(LightingSwitch, SetBeforeAnyGetUsesCompanionZero) {
    for (auto [set, written] : {std::pair{1u, 2}, std::pair{0u, 1}}) {
        WithBoard(
            Default(),
            [&](vboard::Board& board) {
                PluginHost host;
                EXPECT_EQ(host.Set(kS5Switch, set, 0).status, ITEM_STATUS_OK);
                EXPECT_EQ(VariableByte(board, "SetupLedData", testboard::kSetupGuid, 5), written);
                // the write is the only set request, taken under the global lock
                ASSERT_EQ(Sets(board).size(), 1u);
                EXPECT_EQ(Sets(board)[0].offset, 5u);
            },
            [](vboard::Board& board) {
                SetVariableByte(board, "SetupLedData", testboard::kSetupGuid, 5, 0);
            });
    }
}

// 7 lies outside the four encodings 0 to 3, and the get answers off instead of reporting an error.
TEST(LightingSwitch, UnknownStoredByteReadsOffAndStaysOk) {
    WithBoard(
        Default(),
        [](vboard::Board&) {
            PluginHost host;
            const auto read = host.Get(kS0Switch);
            EXPECT_EQ(read.status, ITEM_STATUS_OK);
            EXPECT_EQ(read.value, 0u);
        },
        [](vboard::Board& board) {
            SetVariableByte(board, "SetupLedData", testboard::kSetupGuid, 4, 7);
        });
}

TEST(LightingSwitch, GlimSettingAtLoadBlocksOnlyTheS0Switch) {
    WithBoard(
        Default(),
        [](vboard::Board& board) {
            PluginHost host;
            EXPECT_EQ(host.Get(kGlimWdl).value, 1u);
            // No get of this switch has happened yet, so an accepted set to 0 would have turned
            // the stored 2 into 1. The byte check below would catch that.
            EXPECT_EQ(host.Set(kS0Switch, 0, 0).status, ITEM_STATUS_FAILED)
                << "the lighting setting keeps the S0 switch: nothing was done";
            EXPECT_EQ(VariableByte(board, "SetupLedData", testboard::kSetupGuid, 4), 2);
            EXPECT_EQ(host.Get(kS0Switch).value, 1u) << "the shown value stays";
            EXPECT_EQ(host.Set(kS5Switch, 0, 0).status, ITEM_STATUS_OK);
            EXPECT_EQ(VariableByte(board, "SetupLedData", testboard::kSetupGuid, 5), 1);
            // One request in total, at the S5 byte, shows that the refused S0 set sent nothing,
            // not even a rewrite of the same value.
            ASSERT_EQ(Sets(board).size(), 1u);
            EXPECT_EQ(Sets(board)[0].offset, 5u);
        },
        [](vboard::Board& board) {
            SetVariableByte(board, "SetupLedData", testboard::kSetupGuid, 3, 1);
            SetVariableByte(board, "SetupLedData", testboard::kSetupGuid, 4, 2);
            // Starting from 2, which reads as on, makes the S5 set to off visible as a change to
            // 1.
            SetVariableByte(board, "SetupLedData", testboard::kSetupGuid, 5, 2);
        });
}

TEST(LightingSetting, ReportsTheLoadTimeValueAndIgnoresSets) {
    WithBoard(
        Default(),
        [](vboard::Board& board) {
            PluginHost host;
            EXPECT_EQ(host.Set(kGlimWdl, 0, ITEM_OPERATION_SAVE | ITEM_OPERATION_APPLY).status,
                      ITEM_STATUS_OK);
            // Changes the variable behind the running plug-in. The get below still answers 2, so
            // it reports the value captured at load and does not read the variable again.
            SetVariableByte(board, "SetupLedData", testboard::kSetupGuid, 3, 0);
            const auto read = host.Get(kGlimWdl);
            EXPECT_EQ(read.status, ITEM_STATUS_OK);
            EXPECT_EQ(read.value, 2u);
            EXPECT_TRUE(Sets(board).empty());
        },
        [](vboard::Board& board) {
            SetVariableByte(board, "SetupLedData", testboard::kSetupGuid, 3, 2);
        });
}

// The firmware owns the global lock for longer than the item waits: nothing is written, the
// status stays invalid and the framework traces it.
TEST(LightingSwitch, LockHeldByFirmwareLeavesStatusInvalid) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        // The hold of 10000 ms outlasts the item's wait of about 3000 ms, so the lock cannot
        // become free in time. It starts after the host is constructed, so it affects only the
        // set.
        board.FirmwareTakeGlobalLock(10000);
        const uint64_t before = board.NowUs();
        EXPECT_EQ(host.Set(kS5Switch, 0, 0).status, ITEM_STATUS_INVALID);
        const uint64_t waitedMs = (board.NowUs() - before) / 1000;
        EXPECT_GE(waitedMs, 3000u);
        EXPECT_LT(waitedMs, 3500u);
        EXPECT_TRUE(Sets(board).empty());
        EXPECT_EQ(TraceLines("item ").back(),
                  "item 13060044 SetItem function return invalid status\r\n");
        EXPECT_EQ(board.GlobalLockWord() & 1u, 1u) << "the pending bit stays set for the firmware";
    });
}

// Without the firmware table the set ends with the same invalid status as a timed-out wait and
// writes nothing. The lock word stays 0, so no pending bit is left behind either.
TEST(LightingSwitch, NoFirmwareTableMeansNoLock) {
    WithBoard(Variant("firmware-table-empty"), [](vboard::Board& board) {
        PluginHost host;
        EXPECT_EQ(host.Set(kS5Switch, 0, 0).status, ITEM_STATUS_INVALID);
        EXPECT_TRUE(Sets(board).empty());
        EXPECT_EQ(board.GlobalLockWord(), 0u);
    });
}

}  // namespace
