// Processors with fewer and with more performance cores than the eight ratio slots: the select
// item publishes the core count, and a commit's MaxOcRatio comes from the staged ratios of the
// first min(count, 8) slots only.
#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using vboard::Board;

constexpr uint32_t kPerfSelect = 0x030600F0;
constexpr uint32_t kPerfRatio = 0x03060013;
constexpr uint32_t kCommitSlot = 255;
constexpr uint32_t kRatioMinimum = 34;  // the performance ratio item's published minimum

TEST(PerformanceCoreCount, CommitTakesMaxOcRatioFromTheSlotsTheCoresHave) {
    struct Stage {
        uint32_t slot;
        uint32_t ratio;
        uint32_t operation;
    };
    struct Case {
        const char* variant;
        int32_t cores;
        std::vector<Stage> stages;  // a stage the select refuses is skipped
        uint32_t maxOcRatio;
    };
    const Case cases[] = {
        {"default", 8, {{0, 50, ITEM_OPERATION_APPLY}, {7, 60, ITEM_OPERATION_APPLY}}, 60},
        // Slot 6 lies past the six cores: its ratio must not become the maximum.
        {"six-performance-cores",
         6,
         {{0, 50, ITEM_OPERATION_APPLY}, {6, 60, ITEM_OPERATION_APPLY}},
         50},
        {"six-performance-cores", 6, {{5, 52, ITEM_OPERATION_APPLY}}, 52},
        // Ten cores, eight slots: the scan ends at the eighth apply entry; the saved ratios that
        // lie beside the apply array stay out of it (staged first: the apply way clears the
        // patch flag a save leaves).
        {"ten-performance-cores",
         10,
         {{0, 60, ITEM_OPERATION_SAVE},
          {1, 61, ITEM_OPERATION_SAVE},
          {0, 50, ITEM_OPERATION_APPLY}},
         50},
        {"ten-performance-cores", 10, {{7, 57, ITEM_OPERATION_APPLY}}, 57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.variant << ", max " << c.maxOcRatio);
        WithBoard(
            std::string(c.variant) == "default" ? Default() : Variant(c.variant),
            [&](Board& board) {
                PluginHost host;
                const int index = host.IndexOf(kPerfSelect);
                ASSERT_GE(index, 0);
                EXPECT_EQ(host.Describe(size_t(index)).count, c.cores);
                for (const Stage& s : c.stages) {
                    if (host.Set(kPerfSelect, s.slot, 0).status != ITEM_STATUS_OK) {
                        continue;
                    }
                    ASSERT_EQ(host.Set(kPerfRatio, s.ratio - kRatioMinimum, s.operation).status,
                              ITEM_STATUS_OK);
                }
                ASSERT_EQ(host.Set(kPerfSelect, kCommitSlot, 0).status, ITEM_STATUS_OK);
                ASSERT_EQ(host.Set(kPerfRatio, 0, ITEM_OPERATION_APPLY).status, ITEM_STATUS_OK);
                ASSERT_TRUE(board.OcMailboxDomain(0).has_value());
                EXPECT_EQ(board.OcMailboxDomain(0)->vf & 0xFF, c.maxOcRatio);
            });
    }
}

TEST(PerformanceCoreCount, SlotsPastTheEighthCannotBeStaged) {
    WithBoard(Variant("ten-performance-cores"), [](Board&) {
        PluginHost host;
        ASSERT_EQ(host.Set(kPerfSelect, 8, 0).status, ITEM_STATUS_OK) << "core 9 exists";
        EXPECT_EQ(host.Set(kPerfRatio, 20, ITEM_OPERATION_APPLY).status, ITEM_STATUS_FAILED);
    });
}

}  // namespace
