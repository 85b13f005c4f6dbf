// Tuning items refuse a value outside the range their own descriptor publishes before they
// touch anything: ITEM_STATUS_FAILED, no hardware access, one trace line naming the class,
// the value and the item.
#include <gtest/gtest.h>

#include "tests/plugin/tuning_fixture.h"
#include "tests/support/scenario.h"

namespace {

using namespace tuningtest;
using scenario::WithBoard;
using vboard::Board;

struct SelectFirst {
    uint32_t id = 0;  // 0: none
    uint32_t slot = 0;
};

struct Case {
    const char* what;
    uint32_t id;
    uint32_t value;
    uint32_t operation;
    int32_t status;        // expected
    const char* refusal;   // class named in the refusal trace; null when the value is taken
    SelectFirst select{};  // a slot selected before the set
};

// The first three are the measurements a user made: 2600 mV on the core regulator, 3000 mV
// on the CPU input rail (and the core offset pair below, in the block table).
const Case kScalarCases[] = {
    {"VRM core 400 (2600 mV)", kVrmCore, 400, kApply, ITEM_STATUS_FAILED, "C_VRM_VOLTAGE"},
    {"CPU input 150 (3000 mV)", kCpuInput, 150, kApply, ITEM_STATUS_FAILED, "C_MISC_VOLTAGE"},
    {"VRM core at count", kVrmCore, 221, kApply, ITEM_STATUS_FAILED, "C_VRM_VOLTAGE"},
    {"VRM core negative", kVrmCore, uint32_t(-1), kApply, ITEM_STATUS_FAILED, "C_VRM_VOLTAGE"},
    {"VRM graphics at count", kGraphicsVoltage, 221, kApply, ITEM_STATUS_FAILED, "C_VRM_VOLTAGE"},
    {"DRAM at count, saved too", kDram, 161, kApply | kSave, ITEM_STATUS_FAILED, "C_MISC_VOLTAGE"},
    {"PLL termination at count", kPllTermination, 101, kApply, ITEM_STATUS_FAILED,
     "C_MISC_VOLTAGE"},
    {"pad rail 2", kSmallRail, 2, kApply | kSave, ITEM_STATUS_FAILED, "C_GPIO_RAIL_VOLTAGE"},
    {"ring at count", kRing, 53, kApply, ITEM_STATUS_FAILED, "C_RING_RATIO_ITEM"},
    {"graphics at count", kGraphics, 60, kApply | kSave, ITEM_STATUS_FAILED, "GT_RATIO_ITEM"},
    {"AVX at count", kAvx, 31, kApply, ITEM_STATUS_FAILED, "C_AVX_OFFSET_ITEM"},
    {"performance select at count", kPerfSelect, 8, 0, ITEM_STATUS_FAILED, "C_CORE_SELECT_ITEM"},
    {"performance select 254", kPerfSelect, 254, 0, ITEM_STATUS_FAILED, "C_CORE_SELECT_ITEM"},
    {"efficient select at count", kEffSelect, 12, 0, ITEM_STATUS_FAILED, "C_CORE_SELECT_ITEM"},
    {"performance select last slot", kPerfSelect, 7, 0, ITEM_STATUS_OK, nullptr},
    {"performance select commit", kPerfSelect, 255, 0, ITEM_STATUS_OK, nullptr},
    {"efficient select last slot", kEffSelect, 11, 0, ITEM_STATUS_OK, nullptr},
    {"performance ratio at count",
     kPerfRatio,
     52,
     kApply,
     ITEM_STATUS_FAILED,
     "C_TURBO_RATIO_ITEM",
     {kPerfSelect, 0}},
    {"performance ratio negative, save way",
     kPerfRatio,
     uint32_t(-3),
     kSave,
     ITEM_STATUS_FAILED,
     "C_TURBO_RATIO_ITEM",
     {kPerfSelect, 1}},
    {"efficient ratio far above",
     kEffRatio,
     300,
     kApply,
     ITEM_STATUS_FAILED,
     "C_TURBO_RATIO_ITEM",
     {kEffSelect, 2}},
    {"default ratio at count", kDefaultRatio, 76, kApply, ITEM_STATUS_FAILED, "C_TURBO_RATIO_ITEM"},
    {"ratio mode at count", kRatioMode, 4, kSave, ITEM_STATUS_FAILED, "C_RATIO_MODE_ITEM"},
    {"ratio mode 255 changes nothing", kRatioMode, 255, kSave, ITEM_STATUS_OK, nullptr},
};

std::string RefusalLine(const char* className, uint32_t value, uint32_t id) {
    char line[128];
    std::snprintf(line, sizeof line, "%s::SetItem refused value %d for item %08X", className,
                  int32_t(value), id);
    return line;
}

TEST(TuningRange, ValuesOutsideThePublishedRangeAreRefusedWithHardwareUntouched) {
    for (const Case& c : kScalarCases) {
        SCOPED_TRACE(c.what);
        WithBoard(testboard::Default(), [&](Board& board) {
            PluginHost host;
            if (c.select.id != 0) {
                ASSERT_EQ(host.Set(c.select.id, c.select.slot, 0).status, ITEM_STATUS_OK);
            }
            const size_t ops = HardwareOps(board).size();
            EXPECT_EQ(host.Set(c.id, c.value, c.operation).status, c.status);
            if (c.refusal == nullptr) {
                return;
            }
            const auto after = HardwareOps(board);
            EXPECT_EQ(after.size(), ops) << "first access: " << OpKindName(after[ops].kind)
                                         << std::hex << " 0x" << after[ops].address;
            EXPECT_EQ(TraceLines(RefusalLine(c.refusal, c.value, c.id)).size(), 1u);
        });
    }
}

// Pairs of key and index; every entry's range is the one the get's value list publishes.
struct BlockCase {
    const char* what;
    uint32_t id;
    std::vector<uint32_t> pairs;
    uint32_t refused;  // the value named in the trace
};

const BlockCase kBlockCases[] = {
    {"core offset pair 0=-50", kCoreSvid, {0, uint32_t(-50), kEnd}, uint32_t(-50)},
    {"core offset at count", kCoreSvid, {0, 1999, kEnd}, 1999},
    {"core target at count", kCoreSvid, {1, 1671, kEnd}, 1671},
    {"mode 2", kCacheSvid, {2, 2, kEnd}, 2},
    {"system agent offset at count", kSaVoltage, {0, 1000, kEnd}, 1000},
    {"system agent target at count", kSaVoltage, {1, 901, kEnd}, 901},
    {"L2 target at count", kL2Voltage, {1, 1101, kEnd}, 1101},
    {"valid pair before a bad one: all or nothing",
     kCoreSvid,
     {0, 1049, 2, 1, 1, 5000, kEnd},
     5000},
};

TEST(TuningRange, BlocksAreCheckedWholeBeforeTheFirstMailboxRequest) {
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(c.what);
        WithBoard(testboard::Default(), [&](Board& board) {
            PluginHost host;
            const size_t ops = HardwareOps(board).size();
            const size_t commands = board.OcMailboxLog().size();
            EXPECT_EQ(SetBlock(host, c.id, c.pairs), ITEM_STATUS_FAILED);
            EXPECT_EQ(HardwareOps(board).size(), ops);
            EXPECT_EQ(board.OcMailboxLog().size(), commands);
            EXPECT_EQ(
                TraceLines(RefusalLine("C_GROUP3_CPU_INTERNAL_VOLTAGE", c.refused, c.id)).size(),
                1u);
        });
    }
    // The last index of every entry is taken.
    WithBoard(testboard::Default(), [](Board& board) {
        PluginHost host;
        EXPECT_EQ(SetBlock(host, kCoreSvid, {0, 1998, 1, 1670, 2, 1, kEnd}), ITEM_STATUS_OK);
        EXPECT_EQ(board.OcMailboxLog().back().command, 0x11);
    });
}

// The range is the descriptor as the constructor left it: on a locked processor the
// performance range ends at the fused ratio, well below the catalogue row's count of 84.
TEST(TuningRange, TheRangeIsTheOneTheConstructorPublished) {
    for (const char* variant : {"default", "locked-processor"}) {
        SCOPED_TRACE(variant);
        const auto profile =
            std::string(variant) == "default" ? testboard::Default() : testboard::Variant(variant);
        WithBoard(profile, [&](Board& board) {
            PluginHost host;
            const ItemDescriptor d = host.Describe(size_t(host.IndexOf(kPerfRatio)));
            ASSERT_GT(d.count, 0);
            ASSERT_LT(d.count, 84);
            host.Set(kPerfSelect, 0, 0);
            EXPECT_EQ(host.Set(kPerfRatio, uint32_t(d.count), kApply).status, ITEM_STATUS_FAILED);
            EXPECT_EQ(host.Set(kPerfRatio, uint32_t(d.count - 1), kApply).status, ITEM_STATUS_OK);
            host.Set(kPerfSelect, 255, 0);
            host.Set(kPerfRatio, 0, kApply);
            EXPECT_EQ(board.Msr(0x1AD) & 0xFF, d.minimum + uint32_t(d.count) - 1);
        });
    }
}

// A refused ratio leaves what was staged before it: the commit writes the earlier ratio.
TEST(TuningRange, ARefusedRatioLeavesTheStagedRatios) {
    WithBoard(testboard::Default(), [](Board& board) {
        PluginHost host;
        host.Set(kPerfSelect, 0, 0);
        ASSERT_EQ(host.Set(kPerfRatio, 10, kApply).status, ITEM_STATUS_OK);
        EXPECT_EQ(host.Set(kPerfRatio, 60, kApply).status, ITEM_STATUS_FAILED);
        EXPECT_EQ(host.Set(kPerfRatio, 60, kSave).status, ITEM_STATUS_FAILED);
        host.Set(kPerfSelect, 255, 0);
        EXPECT_EQ(host.Set(kPerfRatio, 0, kApply).status, ITEM_STATUS_OK);
        EXPECT_EQ(board.Msr(0x1AD) & 0xFF, 34u + 10u) << "the apply way, not the save way";
    });
}

}  // namespace
