// Values an item does not offer are refused before anything is touched: the status is FAILED,
// the access log shows no port, MSR, memory or SMI operation after the set, one trace line
// names the class, the item and the value, and the item answers as before.
#include <gtest/gtest.h>

#include "tests/plugin/hardware_log.h"
#include "tests/plugin/test_board.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;

// Closes the block of a fan source or multi source set. The low-speed switch blocks are a single
// word and carry no such end mark.
constexpr uint32_t kEnd = 0xFFFFFFFF;
constexpr uint32_t kSave = ITEM_OPERATION_SAVE;
constexpr uint32_t kApply = ITEM_OPERATION_APPLY;

// One refused set. A non-empty block sends the case through SetBlock, and its value and operation
// are then ignored, which is why block rows leave both at 0.
struct RefusalCase {
    const char* what;
    uint32_t id;
    uint32_t value;  // scalar sets
    uint32_t operation;
    std::vector<uint32_t> block;  // block sets, when not empty
    const char* className;
    // The number expected in the trace, signed, so a set of 0xFFFFFFFF is traced as -1. For a
    // block it is the part that was refused: the low byte 2 of 0x0102 for a low-speed switch, the
    // fan 3 in {1, 45, 3, 50, kEnd} for a fan source.
    int32_t tracedValue;
};

// Builds the whole expected line, including the line ending, because it is looked up and counted
// as one text.
std::string RefusalLine(const RefusalCase& c) {
    // Eight hex digits and the terminating null. The padding keeps the leading zero, so 0x04060022
    // is written as 04060022.
    char id[9];
    snprintf(id, sizeof id, "%08X", c.id);
    return std::string(c.className) + "::SetItem refused value " + std::to_string(c.tracedValue) +
           " for item " + id + "\r\n";
}

TEST(RangeRefusal, OutOfRangeSetsTouchNothing) {
    // Several values would pass if only their low byte were checked: 0x100 would become 0 and
    // 0x101 would become fan 1. Other blocks begin with acceptable entries and go wrong later, so
    // an item has to check the whole block before it writes the first entry.
    const RefusalCase cases[] = {
        {"Fast Boot beyond its two labels, saved", 0x10080003, 5, kSave, {}, "C_CACHED_ITEM", 5},
        {"Fast Boot beyond its labels, applied only",
         0x10080003,
         5,
         kApply,
         {},
         "C_CACHED_ITEM",
         5},
        {"Fast Boot -1", 0x10080003, 0xFFFFFFFF, kSave | kApply, {}, "C_CACHED_ITEM", -1},
        {"Boot mode after G3 at its count", 0x10080004, 2, kSave, {}, "C_CACHED_ITEM", 2},
        {"CPU Fan control byte 3", 0x04070010, 3, kSave, {}, "C_CACHED_ITEM", 3},
        {"SYS low-speed switch byte 5", 0x040D007D, 0, 0, {0x0005}, "C_FAN_EQ_MODE_ITEM", 5},
        {"AUX1 low-speed switch byte 2, PWM", 0x040D006D, 0, 0, {0x0102}, "C_FAN_EQ_MODE_ITEM", 2},
        {"watchdog count above one byte", 0x11060007, 300, 0, {}, "C_WATCHDOG_ITEM", 300},
        {"watchdog 0x100 no longer disarms", 0x11060007, 0x100, 0, {}, "C_WATCHDOG_ITEM", 256},
        {"PPT Limit[W] past its 4095 W", 0x0B060081, 4096, 0, {}, "C_PPT_ITEM", 4096},
        {"PPT Ctrl mode 2", 0x0B060080, 2, kSave, {}, "C_PPT_ITEM", 2},
        {"GLIM WDL 2", 0x13060056, 2, kSave, {}, "C_LED_SETTING_ITEM", 2},
        {"RGB LED S5 Switch 5", 0x13060044, 5, 0, {}, "C_LED_SWITCH_ITEM", 5},
        {"Enter Bios Setting 2", 0x10070002, 2, 0, {}, "C_ENTER_SETUP_ITEM", 2},
        {"load-line past its code table", 0x0E080020, 8, 0, {}, "C_VR_SETTING_ITEM", 8},
        {"graphics load-line 8", 0x0E08002A, 8, 0, {}, "C_VR_SETTING_ITEM", 8},
        {"power phase 2 has no row", 0x0E080026, 2, 0, {}, "C_VR_SETTING_ITEM", 2},
        {"power phase past 3", 0x0E080026, 4, 0, {}, "C_VR_SETTING_ITEM", 4},
        {"fan source: the second pair names fan 3",
         0x04060022,
         0,
         0,
         {1, 45, 3, 50, kEnd},
         "C_FAN_SOURCE_ITEM",
         3},
        {"fan source: 0x101 is no fan 1",
         0x04060022,
         0,
         0,
         {0x101, 45, kEnd},
         "C_FAN_SOURCE_ITEM",
         257},
        {"multi source: fan 3",
         0x040D002B,
         0,
         0,
         {3, 0x06030012, kEnd},
         "C_FAN_MULTI_SOURCE_ITEM",
         3},
        {"multi source: fan 0x1FF",
         0x040D002B,
         0,
         0,
         {0x1FF, 0x06030012, kEnd},
         "C_FAN_MULTI_SOURCE_ITEM",
         511},
        {"multi source: 0x101 is no fan 1",
         0x040D002B,
         0,
         0,
         {0x101, 0x06030012, kEnd},
         "C_FAN_MULTI_SOURCE_ITEM",
         257},
        {"multi source: an unknown third source",
         0x040D002B,
         0,
         0,
         {0, 0x06030012, 0x06030020, 0x12345678, kEnd},
         "C_FAN_MULTI_SOURCE_ITEM",
         0x12345678},
        {"multi source: a source one digit off",
         0x040D002B,
         0,
         0,
         {0, 0x06030013, kEnd},
         "C_FAN_MULTI_SOURCE_ITEM",
         0x06030013},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own board and host, so one case cannot hide or cause the failure of
        // another.
        WithBoard(testboard::Default(), [&](vboard::Board& board) {
            PluginHost host;
            // Read before the logs are cleared, so that neither loading nor this reading counts as
            // an access made by the refused set.
            const auto before = host.Get(c.id);
            board.ClearLog();
            vboard::ClearDebugStrings();
            const int32_t status = c.block.empty() ? host.Set(c.id, c.value, c.operation).status
                                                   : hwlog::SetBlock(host, c.id, c.block);
            EXPECT_EQ(status, ITEM_STATUS_FAILED);
            // Has to be checked before the second reading below, since a get may reach the
            // hardware itself.
            EXPECT_EQ(hwlog::HardwareAccesses(board), 0u) << "touched after the refusal";
            EXPECT_EQ(hwlog::TracedLines(RefusalLine(c)), 1u) << RefusalLine(c);
            // The refusal path must not leave the global lock held.
            EXPECT_EQ(board.GlobalLockWord(), 0u);
            // An item whose first reading gave another status has no value to compare, so it is
            // checked only for the refusal itself.
            if (before.status == ITEM_STATUS_OK || before.status == ITEM_STATUS_DEFAULT) {
                const auto after = host.Get(c.id);
                EXPECT_EQ(after.status, before.status);
                EXPECT_EQ(after.value, before.value) << "the refusal changed what the item shows";
            }
        });
    }
}

// The edge of each range is still taken, so the check uses the range the item publishes (for
// "PPT Limit[W]" the one its constructor set, not the empty one of the catalogue row).
TEST(RangeRefusal, LastOfferedValueIsTaken) {
    struct Edge {
        uint32_t id;
        uint32_t value;
        uint32_t operation;
    };
    // Each edge is the highest value its item takes here, next to a refused one in the table
    // above: 4095 against 4096 for the watt limit, 1 against 2 for the power phase.
    const Edge edges[] = {{0x10080003, 1, kSave}, {0x0B060081, 4095, 0}, {0x11060007, 255, 0},
                          {0x0E080020, 6, 0},     {0x0E080026, 1, 0},    {0x13060044, 1, 0},
                          {0x04070010, 2, kSave}};
    // One board and host serve all edges, so the sets add up. Each row uses a different item.
    WithBoard(testboard::Default(), [&](vboard::Board&) {
        PluginHost host;
        for (const Edge& e : edges) {
            SCOPED_TRACE(testing::Message() << std::hex << e.id);
            // Offered values start at 0, so the count is one more than the last of them: 4096 for
            // a last value of 4095, 7 for the load-line's 6.
            const int32_t range = host.Describe(size_t(host.IndexOf(e.id))).count;
            // For the watchdog only the acceptance of 255 is checked; its published count is left
            // out of the comparison.
            if (e.id != 0x11060007) {
                EXPECT_EQ(uint32_t(range), e.value + 1) << "the published count";
            }
            EXPECT_EQ(host.Set(e.id, e.value, e.operation).status, ITEM_STATUS_OK);
        }
    });
}

}  // namespace
