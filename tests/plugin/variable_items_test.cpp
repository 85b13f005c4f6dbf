// Setup-variable items end to end: the cached read, masking, saving, and the failures that the
// plug-in can see for itself (no mailbox reachable).
#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using vboard::OpKind;

// The last lambda seeds the variable store before the first one runs, so the plug-in finds those
// bytes when it loads. Three gets of one item must cost a single SMI: the first fills the cache
// and the other two are answered from it. A stored 0 comes back as ITEM_STATUS_DEFAULT, a stored 1
// in the save test below as ITEM_STATUS_OK.
TEST(VariableItems, CachedItemReadsOnceAndFlagsItsDefault) {
    WithBoard(
        Default(),
        [](vboard::Board& board) {
            PluginHost host;
            // Counted once the host is up, because loading the plug-in already reads other
            // variables through the mailbox.
            const uint64_t smisAtLoad = board.Count(OpKind::Smi);
            for (int i = 0; i < 3; ++i) {
                const auto answer = host.Get(kFastBoot);
                EXPECT_EQ(answer.status, ITEM_STATUS_DEFAULT);
                EXPECT_EQ(answer.value, 0u);
            }
            EXPECT_EQ(board.Count(OpKind::Smi), smisAtLoad + 1) << "the field is read once";
            const auto log = board.MailboxLog();
            ASSERT_FALSE(log.empty());
            const auto& request = log.back();
            EXPECT_EQ(request.command, 0x80000006u);
            EXPECT_EQ(request.name, "Setup");
            EXPECT_EQ(request.offset, 2u);
            EXPECT_EQ(request.size, 1u);
        },
        [](vboard::Board& board) {
            // Neighbours of the field are set, so only masking keeps the answer at 0.
            for (uint32_t offset : {3u, 4u, 5u}) {
                // The field is byte 2, which stays 0. A little-endian dword read from offset 2 is
                // 0xA5A5A500, and keeping its low byte leaves 0.
                SetVariableByte(board, "Setup", testboard::kSetupGuid, offset, 0xA5);
            }
        });
}

TEST(VariableItems, OneByteFieldIsMaskedFromTheFirmwaresDword) {
    WithBoard(
        Default(),
        [](vboard::Board&) {
            PluginHost host;
            const auto answer = host.Get(kBootModeAfterG3);
            EXPECT_EQ(answer.status, ITEM_STATUS_OK);
            EXPECT_EQ(answer.value, 1u);
        },
        [](vboard::Board& board) {
            // Read from offset 3371, the low three bytes form 0x337F01; the one-byte field keeps
            // 0x01, so the get answers 1.
            SetVariableByte(board, "Setup", testboard::kSetupGuid, 3371, 1);
            SetVariableByte(board, "Setup", testboard::kSetupGuid, 3372, 0x7F);
            SetVariableByte(board, "Setup", testboard::kSetupGuid, 3373, 0x33);
        });
}

TEST(VariableItems, SaveWritesTheFieldAndTheCache) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        // Apply runs first, so the empty set list and the unchanged byte 2 are checked before a
        // save can have written them.
        EXPECT_EQ(host.Set(kFastBoot, 1, ITEM_OPERATION_APPLY).status, ITEM_STATUS_OK);
        EXPECT_TRUE(Sets(board).empty()) << "apply alone stores nothing";
        EXPECT_EQ(VariableByte(board, "Setup", testboard::kSetupGuid, 2), 0);

        EXPECT_EQ(host.Set(kFastBoot, 1, ITEM_OPERATION_SAVE).status, ITEM_STATUS_OK);
        const auto sets = Sets(board);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].name, "Setup");
        EXPECT_EQ(sets[0].offset, 2u);
        EXPECT_EQ(sets[0].size, 1u);
        EXPECT_EQ(sets[0].data, 1u);
        EXPECT_TRUE(sets[0].known);
        EXPECT_EQ(VariableByte(board, "Setup", testboard::kSetupGuid, 2), 1);

        // No get ran earlier in this test, so the 1 must come from what the save left in the
        // cache. A save that wrote only the store would cost another SMI here.
        const uint64_t smis = board.Count(OpKind::Smi);
        const auto answer = host.Get(kFastBoot);
        EXPECT_EQ(answer.status, ITEM_STATUS_OK);
        EXPECT_EQ(answer.value, 1u);
        EXPECT_EQ(board.Count(OpKind::Smi), smis) << "answered from the cache";
    });
}

// When the request never reaches the firmware, the item says so and keeps its cache empty.
TEST(VariableItems, UnreachableMailboxFailsAndRetries) {
    struct Case {
        const char* variant;
        bool refuseRambMap;
    };
    // The third case runs on the default board with the mailbox memory refused; its variant string
    // serves only as the trace label.
    for (const Case& c : {Case{"no-ramb", false}, Case{"no-rsdp", false}, Case{"default", true}}) {
        SCOPED_TRACE(c.variant);
        WithBoard(c.refuseRambMap ? Default() : Variant(c.variant), [&](vboard::Board& board) {
            if (c.refuseRambMap) {
                // Refused before the plug-in loads, so requests made while loading fail too. That
                // is why the SMI count and the mailbox log below are expected to be empty for the
                // whole run, not merely unchanged.
                board.LiveFaults().refusedMaps.push_back(
                    {board.RambAddress(), board.RambAddress() + 0x10000});
            }
            PluginHost host;
            const uint64_t maps = board.Count(OpKind::Map);
            for (int i = 0; i < 2; ++i) {
                const auto answer = host.Get(kFastBoot);
                EXPECT_EQ(answer.status, ITEM_STATUS_FAILED);
                EXPECT_EQ(answer.value, 0u);
            }
            EXPECT_GT(board.Count(OpKind::Map), maps) << "each get looks for the mailbox again";
            EXPECT_EQ(host.Set(kFastBoot, 1, ITEM_OPERATION_SAVE).status, ITEM_STATUS_FAILED);
            // Apply stores nothing for this item, so it succeeds without a mailbox where the save
            // has to fail.
            EXPECT_EQ(host.Set(kFastBoot, 1, ITEM_OPERATION_APPLY).status, ITEM_STATUS_OK);
            EXPECT_EQ(board.Count(OpKind::Smi), 0u);
            EXPECT_TRUE(board.MailboxLog().empty());

            if (c.refuseRambMap) {  // the mailbox comes back: the next get reads the store
                // The host is kept, so its cache is too. Had a failed get or the failed save
                // filled it, this get would not report the stored 0 as the default.
                board.LiveFaults().refusedMaps.clear();
                const auto answer = host.Get(kFastBoot);
                EXPECT_EQ(answer.status, ITEM_STATUS_DEFAULT);
                EXPECT_EQ(answer.value, 0u);
            }
        });
    }
}

TEST(VariableItems, MisnamedFadtIsFoundThroughItsDsdtPointer) {
    WithBoard(Variant("fadt-misnamed"), [](vboard::Board& board) {
        PluginHost host;
        const size_t atLoad = board.MailboxLog().size();
        EXPECT_GT(atLoad, 3u) << "the tuning and lighting constructors read variables at load";
        EXPECT_EQ(host.Get(kFastBoot).status, ITEM_STATUS_DEFAULT);
        // Exactly one more entry shows that this get also reached the firmware and was not
        // answered from something read at load.
        EXPECT_EQ(board.MailboxLog().size(), atLoad + 1);
        EXPECT_EQ(board.MailboxLog().back().offset, 2u);
    });
}

TEST(VariableItems, MailboxWorksWhateverTheFirmwareTableServiceAnswers) {
    for (const char* variant : {"firmware-table", "firmware-table-empty"}) {
        SCOPED_TRACE(variant);
        WithBoard(Variant(variant), [](vboard::Board& board) {
            PluginHost host;
            EXPECT_EQ(host.Set(kFastBoot, 1, ITEM_OPERATION_SAVE).status, ITEM_STATUS_OK);
            EXPECT_EQ(VariableByte(board, "Setup", testboard::kSetupGuid, 2), 1);
        });
    }
}

}  // namespace
