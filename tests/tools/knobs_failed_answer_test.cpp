// A failed get of a block item read nothing, even when the item left words in the buffer: its
// text and JSON show no value and no value-list entries.
#include <gtest/gtest.h>

#include "plugin/framework/item_records.h"
#include "tools/items/item_json.h"
#include "tools/items/item_text.h"

namespace knobs {
namespace {

TEST(FailedAnswer, ABlockGetThatFailedShowsNoEntries) {
    ItemInfo item;
    item.id = 0x030D0012;
    item.name = "Global Core SVID Voltage";
    ItemAnswer answer;
    // One value-list entry: key 0, index 949, flags, default 0, minimum -999, step 1, count 1999.
    answer.words = std::vector<uint32_t>{0, 949, 0, 0, 0x00FFFC19, 1, 1999};
    answer.dataSize = 28;

    answer.status = ITEM_STATUS_OK;
    ASSERT_NE(AnswerText(item, answer).find("key 0"), std::string::npos)
        << "the words decode as an entry when the get succeeds";
    ASSERT_TRUE(AnswerJson(item, answer)["entries"].is_array());

    answer.status = ITEM_STATUS_FAILED;
    EXPECT_EQ(AnswerText(item, answer),
              "030D0012 Global Core SVID Voltage: no value, ITEM_STATUS_FAILED (0)");
    const auto json = AnswerJson(item, answer);
    EXPECT_TRUE(json["value"].is_null());
    EXPECT_FALSE(json.contains("words"));
    EXPECT_FALSE(json.contains("entries"));
}

}  // namespace
}  // namespace knobs
