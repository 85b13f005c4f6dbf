// Item classes that no catalogue row of the default board uses yet, built directly on the board.
#include <gtest/gtest.h>

#include "plugin/framework/variable_items.h"
#include "tests/support/scenario.h"

namespace {

using vboard::OpKind;

// Builds two item classes by hand and drives their GetItem and SetItem through an ItemStatus,
// which carries the operation and value in and the status and value out. The same status is reused
// from call to call, so what it holds afterwards shows which fields a call wrote.
TEST(ItemClasses, BclkItemAnswersOkWithoutTouchingValueOrVariable) {
    scenario::WithBoard(vboard::Board::DefaultProfile(), [](vboard::Board& board) {
        C_OCMR_ITEM_BCLK bclk({.id = 0x03010011, .name = "BCLK Frequency", .defaultValue = 6000}, 4,
                              1);
        EXPECT_EQ(vboard::DebugStrings().back(), "C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK");
        ItemStatus status = {};
        // A recognisable pattern: finding it unchanged after GetItem shows that the value field
        // was not written.
        status.value = 0xCCCCCCCC;
        bclk.GetItem(&status);
        EXPECT_EQ(status.status, ITEM_STATUS_OK);
        EXPECT_EQ(status.value, 0xCCCCCCCCu);
        status.operation = ITEM_OPERATION_SAVE | ITEM_OPERATION_APPLY;
        status.value = 7000;
        bclk.SetItem(&status);
        EXPECT_EQ(status.status, ITEM_STATUS_OK);
        EXPECT_EQ(board.Count(OpKind::Smi), 0u);
    });
}

TEST(ItemClasses, CachedItemWithoutStorageAnswersAllOnesAndRetries) {
    struct Probe : C_CACHED_ITEM {
        using C_CACHED_ITEM::C_CACHED_ITEM;
        // Counts the calls that reach the override, which forwards to the base class, so its
        // behaviour is only observed.
        int reads = 0;
        bool ReadValue(uint32_t* result) override {
            ++reads;
            return C_CACHED_ITEM::ReadValue(result);
        }
    };
    Probe item({.id = 0x0B060001});
    ItemStatus status = {};
    for (int i = 0; i < 3; ++i) {
        item.GetItem(&status);
        EXPECT_EQ(status.status, ITEM_STATUS_OK);
        EXPECT_EQ(status.value, 0xFFFFFFFFu);
    }
    // Three gets cost three reads, so the all-ones answer is not cached.
    EXPECT_EQ(item.reads, 3);
    status.operation = ITEM_OPERATION_SAVE;
    status.value = 7;
    item.SetItem(&status);
    item.GetItem(&status);
    EXPECT_EQ(status.value, 7u);
    EXPECT_EQ(item.reads, 3) << "a saved value is answered from the cache";
}

}  // namespace
