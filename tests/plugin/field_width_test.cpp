// A value wider than its variable field is refused: the firmware would keep only the field's
// low bytes, so a save of 256 into a one-byte switch would store 0 and report success. The
// refusal sends no mailbox request and leaves the cache as it was, so the byte the next process
// reads is the one it had.
#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using testboard::Sets;

constexpr uint32_t kSave = ITEM_OPERATION_SAVE;
constexpr uint32_t kApply = ITEM_OPERATION_APPLY;
constexpr uint32_t kNoSet = 0xFFFFFFFF;

constexpr uint32_t kSpeedStep = 0x0B070060;  // CpuSetup byte 10
constexpr uint32_t kPegAspm = 0x0B070069;    // SaSetup byte 891
constexpr uint32_t kHotPlug6 = 0x0B070075;   // PchSetup byte 88

struct Field {
    const char* variable;
    const char* guid;
    uint32_t offset;
};

Field FieldOf(uint32_t id) {
    switch (id) {
        case kSpeedStep:
            return {"CpuSetup", "B08F97FF-E6E8-4193-A997-5E9E9B0ADB32", 10};
        case kHotPlug6:
            return {"PchSetup", "4570B7F1-ADE8-4943-8DC3-406472842384", 88};
        default:
            return {"SaSetup", "72C5E28C-7783-43A1-8767-FAD73FCCAFA4", 891};
    }
}

struct WidthCase {
    const char* what;
    uint32_t id;
    uint32_t value;
    uint32_t operation;
    int32_t status;
    uint32_t sentData;  // fieldData of the one SET request, or kNoSet when none is sent
    uint32_t shown;     // what a get answers afterwards, from the cache
};

TEST(FieldWidth, OneByteSwitchesTakeOnlyWhatTheByteHolds) {
    // Before each set the item shows 1 (its byte, read into the cache).
    const WidthCase cases[] = {
        {"SpeedStep 256 would store 0", kSpeedStep, 256, kSave, ITEM_STATUS_FAILED, kNoSet, 1},
        {"SpeedStep 256 applied only", kSpeedStep, 256, kApply, ITEM_STATUS_FAILED, kNoSet, 1},
        {"SpeedStep -1", kSpeedStep, 0xFFFFFFFF, kSave | kApply, ITEM_STATUS_FAILED, kNoSet, 1},
        {"SpeedStep 0x80000001", kSpeedStep, 0x80000001, kSave, ITEM_STATUS_FAILED, kNoSet, 1},
        {"Hot Plug 6 0x101 would store 1", kHotPlug6, 0x101, kSave, ITEM_STATUS_FAILED, kNoSet, 1},
        {"PEG - ASPM 0x10000", kPegAspm, 0x10000, kSave, ITEM_STATUS_FAILED, kNoSet, 1},
        {"SpeedStep 255 is the widest byte", kSpeedStep, 255, kSave, ITEM_STATUS_OK, 255, 255},
        {"SpeedStep 0", kSpeedStep, 0, kSave, ITEM_STATUS_OK, 0, 0},
        {"Hot Plug 6 2", kHotPlug6, 2, kSave, ITEM_STATUS_OK, 2, 2},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(
            testboard::Default(),
            [&](vboard::Board& board) {
                PluginHost host;
                ASSERT_EQ(host.Get(c.id).value, 1u);
                board.ClearLog();
                EXPECT_EQ(host.Set(c.id, c.value, c.operation).status, c.status);
                const auto sets = Sets(board);
                if (c.sentData == kNoSet) {
                    EXPECT_TRUE(board.MailboxLog().empty()) << "a refused value reaches nothing";
                } else {
                    ASSERT_EQ(sets.size(), 1u);
                    EXPECT_EQ(sets[0].size, 1u);
                    EXPECT_EQ(sets[0].data, c.sentData);
                }
                board.ClearLog();
                const auto after = host.Get(c.id);
                // Each of these switches has the default value 0.
                EXPECT_EQ(after.status, c.shown == 0 ? ITEM_STATUS_DEFAULT : ITEM_STATUS_OK);
                EXPECT_EQ(after.value, c.shown);
                EXPECT_TRUE(board.MailboxLog().empty()) << "answered from the cache";
            },
            [&](vboard::Board& board) {
                const Field field = FieldOf(c.id);
                testboard::SetVariableByte(board, field.variable, vboard::ParseGuid(field.guid),
                                           field.offset, 1);
            });
    }
}

}  // namespace
