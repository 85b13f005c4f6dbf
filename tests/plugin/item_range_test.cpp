// Which values an item's descriptor offers, and the refusal's status and trace line.
#include <gtest/gtest.h>

#include "plugin/framework/item_range.h"
#include "sim/vboard/board.h"

namespace {

// Checks which values IsValidIndex accepts for a descriptor, and what RefuseValue leaves in the
// status and the trace. A null label keeps its position but withdraws that index, so these six
// slots offer only 0, 1, 3 and 5.
const char* const kGappedLabels[] = {"Auto", "Manual", nullptr, "Profile", nullptr, "Memory EPP"};

TEST(ItemRange, ValidIndexFollowsCountAndLabels) {
    const ItemDescriptor counted = {.id = 0x0302001B, .count = 161};
    const ItemDescriptor listed = {.id = 0x10080003, .count = 6, .options = kGappedLabels};
    const ItemDescriptor unbounded = {.id = 0x11060001};
    // With labels but no count given, even index 0 is refused although it has a label; with
    // neither given, every bit pattern tried is accepted.
    const ItemDescriptor labelsWithoutCount = {.id = 0x10080009, .options = kGappedLabels};
    struct Case {
        const ItemDescriptor* d;
        uint32_t value;
        bool valid;
    } cases[] = {
        {&counted, 0, true},
        {&counted, 160, true},
        {&counted, 161, false},
        {&counted, 0xFFFFFFFF, false},  // -1
        {&counted, 0x80000000, false},
        {&listed, 0, true},
        {&listed, 1, true},
        {&listed, 2, false},  // no label: not offered
        {&listed, 3, true},
        {&listed, 4, false},
        {&listed, 5, true},
        {&listed, 6, false},  // beyond the table
        {&listed, 0xFFFFFFFE, false},
        {&unbounded, 0, true},
        {&unbounded, 0xFFFFFFFF, true},
        {&labelsWithoutCount, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidIndex(*c.d, c.value), c.valid)
            << std::hex << c.d->id << " value " << c.value;
    }
}

TEST(ItemRange, RefusalFailsAndTracesClassIdAndSignedValue) {
    // The trace is shared by the whole process, so lines from earlier calls would upset the size
    // check below.
    vboard::ClearDebugStrings();
    ItemStatus status = {};
    status.status = ITEM_STATUS_INVALID;
    // 0xFFFFFFFB is -5 as a signed 32-bit number; the trace prints the value signed but the id in
    // hex.
    RefuseValue(&status, "C_SETUP_ITEM", {.id = 0x10080003}, 0xFFFFFFFB);
    EXPECT_EQ(status.status, ITEM_STATUS_FAILED);
    ASSERT_EQ(vboard::DebugStrings().size(), 1u);
    EXPECT_EQ(vboard::DebugStrings().back(),
              "C_SETUP_ITEM::SetItem refused value -5 for item 10080003\r\n");
}

}  // namespace
