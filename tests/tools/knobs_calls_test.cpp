// The records knobs hands to item callbacks, checked against fake callbacks.
#include <gtest/gtest.h>

#include <vector>

#include "plugin/framework/item_records.h"
#include "tools/items/item_calls.h"

namespace knobs {
namespace {

// Fake callbacks stand in for a plug-in's items, so the tests see both sides of CallDescribe,
// CallGet and CallSet: the record an item receives and the answer the caller gets. The get and set
// fakes copy their record into a shared list before writing to it. Tests clear that list before
// each call, and set neededWords before reading a block. The label list has a null in the middle
// to show that gaps keep their place.
const char* const kLabels[] = {"Auto", "Manual", nullptr, "Profile"};

void DescribeOptions(void* record) {
    auto* descriptor = static_cast<ItemDescriptor*>(record);
    *descriptor = ItemDescriptor{};
    descriptor->id = 0x03080020;
    descriptor->name = "Memory Profile";
    descriptor->flags = ITEM_FLAG_BIT27;
    descriptor->defaultValue = 3;
    descriptor->minimum = 0xFE0186A0;
    descriptor->count = 4;
    descriptor->options = kLabels;
    descriptor->lowerLimit = -5;
    descriptor->upperLimit = 9;
}

// Unlike DescribeOptions, this does not reset the record first, so the fields it skips show what
// CallDescribe had put there.
void DescribeHeader(void* record) {
    auto* descriptor = static_cast<ItemDescriptor*>(record);
    descriptor->id = 0x100600A0;
    descriptor->flags = ITEM_FLAG_HIDDEN;
}

TEST(CallDescribe, CopiesNameAndLabelsKeepingGaps) {
    const ItemInfo item = CallDescribe(DescribeOptions);
    EXPECT_EQ(item.id, 0x03080020u);
    EXPECT_EQ(item.name, "Memory Profile");
    EXPECT_EQ(item.flags, ITEM_FLAG_BIT27);
    EXPECT_EQ(item.defaultValue, 3);
    EXPECT_EQ(item.minimum, 0xFE0186A0u);
    EXPECT_EQ(item.count, 4);
    EXPECT_EQ(item.lowerLimit, -5);
    EXPECT_EQ(item.upperLimit, 9);
    // The label list is optional, so it is checked before it is dereferenced. The null at index 2
    // must stay as an empty entry: dropping it would move "Profile" from 3 to 2, and the default
    // value 3 would point past the end.
    ASSERT_TRUE(item.options);
    EXPECT_EQ(*item.options,
              (std::vector<std::optional<std::string>>{"Auto", "Manual", std::nullopt, "Profile"}));

    // The descriptor starts zeroed: a callback that writes only some fields leaves 0 in the rest.
    const ItemInfo header = CallDescribe(DescribeHeader);
    EXPECT_FALSE(header.name);
    EXPECT_FALSE(header.options);
    EXPECT_EQ(header.count, 0);
    EXPECT_EQ(header.defaultValue, 0);
}

// The copies are shallow. Their data pointers are only compared with null after the call, since
// the buffer belongs to the caller and may be gone by then.
std::vector<ItemStatus> seen;  // the records as each fake callback received them
uint32_t neededWords = 0;      // words a block item writes, end mark included

void GetPlain(void* record) {
    auto* status = static_cast<ItemStatus*>(record);
    seen.push_back(*status);
    status->status = ITEM_STATUS_DEFAULT;
    // The top bit is set, so a signed reading would be -123; the answer has to keep the unsigned
    // value.
    status->value = 0xFFFFFF85;
}

void GetBlock(void* record) {
    auto* status = static_cast<ItemStatus*>(record);
    seen.push_back(*status);
    // dataSize counts bytes: 257 words need 1028, so a buffer of 1024 is refused with nothing
    // written to it.
    if (status->dataSize < neededWords * sizeof(uint32_t)) {
        status->status = ITEM_STATUS_BUFFER_TOO_SMALL;
        return;
    }
    for (uint32_t i = 0; i + 1 < neededWords; ++i) {
        status->data[i] = i * 3;
    }
    // The last word is the end mark, which is why the loop stops one short. neededWords must be at
    // least 1, or this index would wrap around.
    status->data[neededWords - 1] = 0xFFFFFFFF;
    status->status = ITEM_STATUS_OK;
}

void SetRecorder(void* record) {
    auto* status = static_cast<ItemStatus*>(record);
    seen.push_back(*status);
    status->status = ITEM_STATUS_NOT_SUPPORTED;
    status->value = 77;  // what the item leaves behind is not what was sent
}

TEST(CallGet, PlainItemsGetAZeroedRecord) {
    seen.clear();
    const ItemAnswer answer = CallGet(GetPlain, false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, 0);
    EXPECT_EQ(seen[0].value, 0u);
    EXPECT_EQ(seen[0].operation, 0u);
    EXPECT_EQ(seen[0].dataSize, 0u);
    EXPECT_EQ(seen[0].data, nullptr);
    EXPECT_EQ(answer.status, ITEM_STATUS_DEFAULT);
    EXPECT_EQ(answer.value, 0xFFFFFF85u);
    EXPECT_FALSE(answer.words);
    EXPECT_FALSE(answer.operation);
}

// A 1024-byte buffer holds 256 words, so 256 fits at once and 257 takes a second call with 4096.
// 5000 words are 20000 bytes, too many for 16384 but not for 65536. 70000 words are 280000 bytes,
// more than the last size of 262144, so the item's refusal becomes the answer. The word counts
// leave out the end mark.
TEST(CallGet, BlockBufferGrowsUntilTheItemFits) {
    const struct {
        uint32_t needed;
        std::vector<uint32_t> sizes;  // dataSize of each call
        int32_t status;
        size_t words;
    } cases[] = {
        {1, {1024}, ITEM_STATUS_OK, 0},
        {4, {1024}, ITEM_STATUS_OK, 3},
        {256, {1024}, ITEM_STATUS_OK, 255},
        {257, {1024, 4096}, ITEM_STATUS_OK, 256},
        {5000, {1024, 4096, 16384, 65536}, ITEM_STATUS_OK, 4999},
        {70000, {1024, 4096, 16384, 65536, 262144}, ITEM_STATUS_BUFFER_TOO_SMALL, 0},
    };
    for (const auto& c : cases) {
        seen.clear();
        neededWords = c.needed;
        const ItemAnswer answer = CallGet(GetBlock, true);
        std::vector<uint32_t> sizes;
        for (const ItemStatus& status : seen) {
            sizes.push_back(status.dataSize);
            EXPECT_NE(status.data, nullptr);
        }
        EXPECT_EQ(sizes, c.sizes) << c.needed;
        EXPECT_EQ(answer.status, c.status) << c.needed;
        // The list is present, though empty, even when the item never fitted; only a plain get
        // leaves it unset.
        ASSERT_TRUE(answer.words);
        ASSERT_EQ(answer.words->size(), c.words) << c.needed;
        for (size_t i = 0; i < c.words; ++i) {
            ASSERT_EQ((*answer.words)[i], i * 3) << c.needed << " word " << i;
        }
    }
}

TEST(CallSet, SendsValueAndOperationAndReportsWhatWasSent) {
    for (uint32_t operation : {0u, ITEM_OPERATION_SAVE, ITEM_OPERATION_APPLY,
                               ITEM_OPERATION_SAVE | ITEM_OPERATION_APPLY}) {
        seen.clear();
        const ItemAnswer answer = CallSet(SetRecorder, 0x80000001, operation);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].status, 0);
        EXPECT_EQ(seen[0].value, 0x80000001u);
        EXPECT_EQ(seen[0].operation, operation);
        EXPECT_EQ(seen[0].data, nullptr);
        EXPECT_EQ(answer.status, ITEM_STATUS_NOT_SUPPORTED);
        // SetRecorder left 77 in the record, so this holds only if CallSet reports the value it
        // sent and not the record's.
        EXPECT_EQ(answer.value, 0x80000001u);
        EXPECT_EQ(answer.operation, operation);
    }
}

}  // namespace
}  // namespace knobs
