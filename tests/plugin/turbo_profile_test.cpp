// "Set Turbo Profile" is built internal, so no host reaches it: the chains run in this process
// and the item is driven through its reference. Its two bytes are seen in the variable.
#include <gtest/gtest.h>

#include "plugin/framework/chain.h"
#include "tests/plugin/test_board.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using vboard::Board;

constexpr uint32_t kTurboProfile = 0x0B060024;
const std::string kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";
const Guid kOcmrGuid = testboard::kOcmrGuid;

ItemStatus Record(uint32_t value, uint32_t operation) {
    ItemStatus record = {};
    record.status = ITEM_STATUS_INVALID;
    record.value = value;
    record.operation = operation;
    return record;
}

TEST(TurboProfile, SaveWritesTheLowNibbleAndWhetherItWasZero) {
    struct Case {
        uint32_t value;
        uint32_t operation;
        uint8_t byte50;  // 0xCC: not written
        uint8_t byte51;
        uint32_t valueAfter;  // the caller's record as the second write left it
    };
    const Case cases[] = {
        {0x12, ITEM_OPERATION_SAVE, 2, 0, 0},
        {0x10, ITEM_OPERATION_SAVE, 0, 1, 1},
        {0x13, ITEM_OPERATION_SAVE | ITEM_OPERATION_APPLY, 3, 0, 0},
        {0x12, ITEM_OPERATION_APPLY, 0xCC, 0xCC, 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " op " << c.operation);
        scenario::WithBoard(
            Default(),
            [&](Board& board) {
                RunRegistrationChains();
                C_ITEM* item = ItemReference(kTurboProfile);
                ASSERT_NE(item, nullptr);
                ItemDescriptor d;
                item->GetDescriptor(&d);
                EXPECT_NE(d.flags & ITEM_FLAG_INTERNAL, 0u);
                ItemStatus record = Record(c.value, c.operation);
                item->SetItem(&record);
                EXPECT_EQ(record.status, ITEM_STATUS_OK);
                EXPECT_EQ(record.value, c.valueAfter);
                EXPECT_EQ(VariableByte(board, kOcmr, kOcmrGuid, 50), c.byte50);
                EXPECT_EQ(VariableByte(board, kOcmr, kOcmrGuid, 51), c.byte51);
                ItemStatus get = Record(0, 0);
                item->GetItem(&get);
                EXPECT_EQ(get.status, ITEM_STATUS_OK);
                EXPECT_EQ(get.value, 1u);
            },
            [](Board& board) {
                SetVariableByte(board, kOcmr, kOcmrGuid, 50, 0xCC);
                SetVariableByte(board, kOcmr, kOcmrGuid, 51, 0xCC);
            });
    }
}

}  // namespace
