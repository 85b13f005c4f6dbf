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
constexpr uint32_t kEffSelect = 0x030600F5;
constexpr uint32_t kEffRatio = 0x03060015;
constexpr uint32_t kCommitSlot = 255;

TEST(PerformanceCoreCount, CommitTakesMaxOcRatioFromTheSlotsTheCoresHave) {
    constexpr uint32_t kApply = ITEM_OPERATION_APPLY;
    constexpr uint32_t kSave = ITEM_OPERATION_SAVE;
    struct Stage {
        bool efficient;  // stage through the efficient-core items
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
    // The saved and the efficient-core ratios, which lie beside the performance apply entries,
    // are staged first (the apply way clears the patch flag a save leaves) and high: a scan past
    // the eighth apply entry would pick one of them up.
    const std::vector<Stage> neighbours = {{false, 0, 60, kSave}, {false, 1, 61, kSave},
                                           {true, 0, 62, kSave},  {true, 1, 63, kSave},
                                           {true, 0, 64, kApply}, {true, 1, 65, kApply}};
    auto with = [&](std::vector<Stage> last) {
        std::vector<Stage> all = neighbours;
        all.insert(all.end(), last.begin(), last.end());
        return all;
    };
    const Case cases[] = {
        {"default", 8, {{false, 0, 50, kApply}, {false, 7, 60, kApply}}, 60},
        // Slot 6 lies past the six cores: its ratio must not become the maximum.
        {"six-performance-cores", 6, {{false, 0, 50, kApply}, {false, 6, 60, kApply}}, 50},
        {"six-performance-cores", 6, {{false, 5, 52, kApply}}, 52},
        // Ten cores, eight slots: the scan ends at the eighth apply entry.
        {"ten-performance-cores", 10, with({{false, 0, 50, kApply}}), 50},
        {"ten-performance-cores", 10, with({{false, 7, 57, kApply}}), 57},
        // Nothing staged: the maximum is 0, whatever lies past the eighth entry in memory.
        {"ten-performance-cores", 10, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.variant << ", max " << c.maxOcRatio);
        WithBoard(std::string(c.variant) == "default" ? Default() : Variant(c.variant),
                  [&](Board& board) {
                      PluginHost host;
                      const int index = host.IndexOf(kPerfSelect);
                      ASSERT_GE(index, 0);
                      EXPECT_EQ(host.Describe(size_t(index)).count, c.cores);
                      for (const Stage& s : c.stages) {
                          const uint32_t select = s.efficient ? kEffSelect : kPerfSelect;
                          const uint32_t ratio = s.efficient ? kEffRatio : kPerfRatio;
                          if (host.Set(select, s.slot, 0).status != ITEM_STATUS_OK) {
                              continue;
                          }
                          const uint32_t minimum =
                              host.Describe(size_t(host.IndexOf(ratio))).minimum;
                          ASSERT_EQ(host.Set(ratio, s.ratio - minimum, s.operation).status,
                                    ITEM_STATUS_OK);
                      }
                      ASSERT_EQ(host.Set(kPerfSelect, kCommitSlot, 0).status, ITEM_STATUS_OK);
                      ASSERT_EQ(host.Set(kPerfRatio, 0, kApply).status, ITEM_STATUS_OK);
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
