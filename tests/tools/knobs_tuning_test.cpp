// Blocks for block-valued items, the value lists they answer, and the ratio change sequence,
// without the plug-in.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "plugin/framework/item_records.h"
#include "tools/items/item_block.h"
#include "tools/items/item_calls.h"
#include "tools/items/item_json.h"
#include "tools/items/item_text.h"
#include "tools/items/ratio_protocol.h"
#include "tools/items/value_list.h"

namespace knobs {
namespace {

using Json = nlohmann::ordered_json;
using Words = std::vector<uint32_t>;

// Pairs and words are stored as 32-bit words closed by an end mark, and dataSize counts that mark
// in bytes: "0=1049,2=0" gives five words, hence 20. Bytes have no end mark and are packed low
// byte first, so 0x11,0x22,0x33,0x44 becomes 0x44332211 and a fifth byte 255 opens a zero-filled
// second word. There dataSize stays 5, the number of bytes given, not the 8 bytes the buffer
// occupies.
TEST(ParseBlock, FormsEndMarksAndSizes) {
    const struct {
        BlockForm form;
        const char* text;
        Words buffer;
        uint32_t dataSize;
        const char* shown;  // BlockText: the values as numbers, without the end mark
    } cases[] = {
        {BlockForm::Pairs, "0=1049,2=0", {0, 1049, 2, 0, kBlockEnd}, 20, "0=1049,2=0"},
        // a value may be all ones; only keys end the list
        {BlockForm::Pairs, "0x1=-1", {1, 0xFFFFFFFF, kBlockEnd}, 12, "1=4294967295"},
        {BlockForm::Pairs, "", {kBlockEnd}, 4, ""},
        {BlockForm::Words, "1,0x040D0010,3", {1, 0x040D0010, 3, kBlockEnd}, 16, "1,67960848,3"},
        {BlockForm::Words, "", {kBlockEnd}, 4, ""},
        {BlockForm::Bytes, "1,0", {0x00000001}, 2, "1,0"},
        {BlockForm::Bytes,
         "0x11,0x22,0x33,0x44,255",
         {0x44332211, 0x000000FF},
         5,
         "17,34,51,68,255"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseBlock(c.form, c.text);
        // The variant holds either the block or an error string. The assertion has to come before
        // the std::get below, and the error text is fetched only when the assertion fails.
        ASSERT_TRUE(std::holds_alternative<Block>(parsed))
            << c.text << ": " << std::get<std::string>(parsed);
        const Block& block = std::get<Block>(parsed);
        EXPECT_EQ(block.form, c.form);
        EXPECT_EQ(block.buffer, c.buffer) << c.text;
        EXPECT_EQ(block.dataSize, c.dataSize) << c.text;
        EXPECT_EQ(BlockText(block), c.shown) << c.text;
    }
}

// The parser answers with a message that quotes the element it stopped at, including the empty one
// left by a trailing or doubled comma. The end mark 0xFFFFFFFF is refused as a pair key or as a
// plain word in whatever spelling, so -1 fails here although it is accepted as a pair's value.
// Spaces are not trimmed, and a byte element must lie in 0 to 255 without a sign.
TEST(ParseBlock, MalformedElementsAreNamed) {
    const struct {
        BlockForm form;
        const char* text;
        const char* mentions;
    } cases[] = {
        {BlockForm::Pairs, "1=2,3", "\"3\""},
        {BlockForm::Pairs, "1=2,", "\"\""},
        {BlockForm::Pairs, "0xFFFFFFFF=1", "end mark"},
        {BlockForm::Pairs, "4294967295=0", "end mark"},
        {BlockForm::Pairs, "1=x", "\"1=x\""},
        {BlockForm::Pairs, "=1", "\"=1\""},
        {BlockForm::Pairs, "1=2=3", "\"1=2=3\""},
        {BlockForm::Words, "1,,2", "\"\""},
        {BlockForm::Words, "-1", "end mark"},
        {BlockForm::Words, "0x100000000", "0x100000000"},
        {BlockForm::Words, " 1", "\" 1\""},
        {BlockForm::Bytes, "", "at least one byte"},
        {BlockForm::Bytes, "256", "\"256\""},
        {BlockForm::Bytes, "-0", "\"-0\""},
        {BlockForm::Bytes, "1,0x100", "\"0x100\""},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseBlock(c.form, c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
        EXPECT_NE(std::get<std::string>(parsed).find(c.mentions), std::string::npos)
            << c.text << ": " << std::get<std::string>(parsed);
    }
}

// Three seven-word entries as an internal voltage answers them, with the value words given.
Words VoltageList(uint32_t offsetMinimum, int32_t offsetCount, int32_t targetBase,
                  int32_t targetCount, uint32_t offset, uint32_t target, uint32_t mode) {
    // The three entries share one flag word, which the JSON test below expects under the name
    // BIT27.
    const uint32_t flags = ITEM_FLAG_BIT27;
    // The seven words of an entry are key, current index, flags, default index, minimum, step and
    // count. The list is 21 words long and carries no end mark; a change to this order has to
    // match the decoder, which finds entry i at word i * kEntryWords.
    return {0,
            offset,
            flags,
            0,
            offsetMinimum,
            1,
            uint32_t(offsetCount),
            1,
            target,
            flags,
            750,
            uint32_t(targetBase),
            1,
            uint32_t(targetCount),
            2,
            mode,
            flags,
            0,
            0,
            1,
            2};
}

// A decoded value is minimum + index * step, and the range ends at index count - 1. The offset
// minimum 0x00FFFC19 is a negative number in 24 bits, 0xFFFC19 - 0x1000000 = -999, so index 949
// reads as -50 and the last index 1998 as 999. For the target, index 0 means no target and reads
// as 0; index 1 is 250 + 1 = 251 and index 1670 is 1920, which is why the range text starts with
// "0 or".
TEST(DecodeValueList, InternalVoltagesReadAsMillivolts) {
    const struct {
        uint32_t id;
        Words words;
        std::vector<std::string> texts;  // offset, target, mode
        std::string targetRange;
    } cases[] = {
        // offset -50 mV, no target, mode 1
        {0x030D0012,
         VoltageList(0x00FFFC19, 1999, 250, 1671, 949, 0, 1),
         {"-50", "0", "1"},
         "0 or 251 … 1920 step 1"},
        // the first target index is one step above the minimum, not the minimum
        {0x030D0028,
         VoltageList(0x00FFFC19, 1999, 250, 1671, 1998, 1, 0),
         {"999", "251", "0"},
         "0 or 251 … 1920 step 1"},
        {0x030D0022,
         VoltageList(0, 1000, 700, 901, 25, 1, 1),
         {"25", "701", "1"},
         "0 or 701 … 1600 step 1"},
        {0x030D0026,
         VoltageList(0x00FFFC19, 1999, 700, 1101, 0, 1100, 0),
         {"-999", "1800", "0"},
         "0 or 701 … 1800 step 1"},
    };
    for (const auto& c : cases) {
        const auto entries = DecodeValueList(c.id, c.words);
        // The decoder returns an empty optional for words it cannot split into entries, so this
        // check guards the dereferences that follow.
        ASSERT_TRUE(entries) << c.id;
        ASSERT_EQ(entries->size(), 3u);
        const char* names[] = {"offset", "target", "mode"};
        for (size_t i = 0; i < 3; ++i) {
            const ValueEntry& entry = (*entries)[i];
            EXPECT_EQ(entry.key, i);
            EXPECT_EQ(entry.name, names[i]);
            // The entry keeps the raw index next to the decoded text, so a caller can send the
            // same number back without converting millivolts.
            EXPECT_EQ(entry.index, int32_t(c.words[i * kEntryWords + 1]));
            EXPECT_EQ(entry.decoded.text, c.texts[i]) << std::hex << c.id << " entry " << i;
            // Offset and target are voltages; the mode entry is a plain number and must carry no
            // unit.
            EXPECT_EQ(entry.decoded.unit, i < 2 ? std::optional<std::string>("mV") : std::nullopt);
        }
        ASSERT_TRUE((*entries)[1].range);
        EXPECT_EQ((*entries)[1].range->text, c.targetRange) << std::hex << c.id;
        // Characters 5 to 7 of "0 or 251 … 1920 step 1" are "251". The first value of the range is
        // therefore the lowest real target, not the 0 that stands for none.
        EXPECT_EQ((*entries)[1].range->first, c.targetRange.substr(5, 3));
        EXPECT_EQ((*entries)[2].range->text, "0 … 1 step 1");
    }
    // The default of the target entry is an index like its value: 750 is 1000 mV on the core.
    const auto core =
        DecodeValueList(0x030D0012, VoltageList(0x00FFFC19, 1999, 250, 1671, 0, 0, 0));
    EXPECT_EQ((*core)[1].defaultDecoded.text, "1000");
    EXPECT_EQ((*core)[0].range->text, "-999 … 999 step 1");
}

// The names, the unit and the special meaning of target index 0 depend on the item id. The same
// words under another id decode by plain arithmetic, so target index 0 gives 250 and the range
// starts at the minimum.
TEST(DecodeValueList, OtherItemsAndOtherShapes) {
    // Another item's entries: no names, no units, index 0 is the minimum.
    const auto other =
        DecodeValueList(0x040D0001, VoltageList(0x00FFFC19, 1999, 250, 1671, 949, 0, 1));
    ASSERT_TRUE(other);
    EXPECT_FALSE((*other)[0].name);
    EXPECT_FALSE((*other)[0].decoded.unit);
    EXPECT_EQ((*other)[1].decoded.text, "250");
    EXPECT_EQ((*other)[1].range->text, "250 … 1920 step 1");

    // An empty list is no value list at all, rather than a list of zero entries.
    EXPECT_FALSE(DecodeValueList(0x030D0012, {}));
    // Twenty words are one short of three seven-word entries. The whole list is refused; the two
    // complete entries are not returned on their own.
    EXPECT_FALSE(DecodeValueList(0x030D0012, Words(20, 1)));
    EXPECT_FALSE(DecodeValueList(0x030D0012, {1, 2}));
}

// Covers what a user sees for a block-valued item: a get that decodes into entries, a get whose
// words do not, and sets in the pairs and bytes forms.
TEST(BlockAnswers, JsonAndTextOfGetsAndSets) {
    ItemInfo item;
    item.id = 0x030D0012;
    item.name = "Global Core SVID Voltage";
    ItemAnswer get;
    get.status = ITEM_STATUS_OK;
    get.words = VoltageList(0x00FFFC19, 1999, 250, 1671, 949, 0, 1);
    // The 21 entry words and one end mark make 22 words, or 88 bytes. The size is what the item
    // reported, so it may count more than the words kept in the answer.
    get.dataSize = 88;
    const Json json = AnswerJson(item, get);
    // The top-level decoded field is for items with a single value. Here the values sit in the
    // entries, so it stays null.
    EXPECT_TRUE(json["decoded"].is_null());
    EXPECT_EQ(json["dataSize"], 88);
    ASSERT_EQ(json["entries"].size(), 3u);
    const Json& offset = json["entries"][0];
    EXPECT_EQ(offset["key"], 0);
    EXPECT_EQ(offset["name"], "offset");
    EXPECT_EQ(offset["index"], 949);
    EXPECT_EQ(offset["decoded"]["text"], "-50");
    // The text is a string for display, while the mantissa is a JSON number that scripts can use
    // directly.
    EXPECT_EQ(offset["decoded"]["mantissa"], -50);
    EXPECT_EQ(offset["decoded"]["unit"], "mV");
    // The minimum is shown both as the raw 24-bit pattern and as the signed value it stands for,
    // so the sign conversion can be checked from the report.
    EXPECT_EQ(offset["minimum"]["hex"], "0x00FFFC19");
    EXPECT_EQ(offset["minimum"]["value"], "-999");
    EXPECT_EQ(offset["count"], 1999);
    EXPECT_EQ(offset["range"]["text"], "-999 … 999 step 1");
    EXPECT_EQ(offset["flags"]["names"], Json::array({"BIT27"}));
    EXPECT_EQ(json["entries"][1]["range"]["first"], "251");
    EXPECT_TRUE(json["entries"][2]["decoded"]["unit"].is_null());

    const std::string text = AnswerText(item, get);
    EXPECT_NE(text.find("\n          key 0 offset: -50 mV (index 949)  default -999 mV (index 0)  "
                        "range -999 … 999 step 1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n          key 1 target: 0 mV (index 0)  default 1000 mV (index 750)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n          key 2 mode: 1 (index 1)"), std::string::npos) << text;

    // Words that are not entries keep the plain word list and no entries.
    get.words = Words{1, 2, 3};
    EXPECT_TRUE(AnswerJson(item, get)["entries"].is_null());
    // Each entry is printed on a line of its own, so an answer without a line break shows that no
    // entry was produced.
    EXPECT_EQ(AnswerText(item, get).find('\n'), std::string::npos);

    ItemAnswer set;
    set.status = ITEM_STATUS_OK;
    set.operation = ITEM_OPERATION_APPLY;
    set.block = std::get<Block>(ParseBlock(BlockForm::Pairs, "0=1049,2=0"));
    set.dataSize = 20;
    const Json setJson = AnswerJson(item, set);
    // A block set has no single value to report; the field stays at 0 and the content is found
    // under "block".
    EXPECT_EQ(setJson["value"], 0);
    EXPECT_TRUE(setJson["decoded"].is_null());
    // The JSON lists the words as sent, with the end mark 4294967295 last, whereas the text form
    // below leaves the mark out.
    EXPECT_EQ(setJson["block"], Json::parse(R"({"form": "pairs",
        "words": [0, 1049, 2, 0, 4294967295], "dataSize": 20, "dataSizeAfter": 20})"));
    EXPECT_EQ(AnswerText(item, set),
              "030D0012 Global Core SVID Voltage: set pairs [0=1049,2=0] (dataSize 20), "
              "operation ITEM_OPERATION_APPLY, ITEM_STATUS_OK (1)");

    set.block = std::get<Block>(ParseBlock(BlockForm::Bytes, "1,0"));
    set.dataSize = 18;  // what the low-speed switches leave
    // dataSize is the size sent, taken from the block, and dataSizeAfter is what the item left in
    // its record. The 2 and 18 here keep the two apart, which the equal sizes of the pairs case
    // could not.
    EXPECT_EQ(AnswerJson(item, set)["block"],
              Json::parse(R"({"form": "bytes", "bytes": [1, 0], "dataSize": 2,
                              "dataSizeAfter": 18})"));
}

// The fake callback gets nothing but the record pointer, so it passes its findings to the test
// through these globals. A test has to clear them before each call.
std::vector<ItemStatus> received;  // records as the fake set callback got them
std::vector<Words> receivedData;   // the data words it could read, within dataSize

// Stands in for an item's set callback. It copies the record and the data words first and alters
// them afterwards, so the test compares what was sent and not what the fake left behind.
void SetBlockRecorder(void* record) {
    auto* status = static_cast<ItemStatus*>(record);
    received.push_back(*status);
    Words data;
    // The size is rounded up to whole words: the three bytes of "1,0,7" are read as the one word
    // 0x00070001. A null data pointer ends the loop before anything is read.
    for (uint32_t i = 0; status->data && i < (status->dataSize + 3) / 4; ++i) {
        data.push_back(status->data[i]);
    }
    receivedData.push_back(data);
    if (status->data) {
        status->data[0] = 0xDEAD;  // the item may scribble on its block
    }
    // 18 matches none of the sizes sent below (20, 3 and 4), so finding it in the answer proves
    // that it came from the item.
    status->dataSize = 18;
    status->status = ITEM_STATUS_OK;
}

// The three blocks cover a list with an end mark, a size that is not a multiple of four, and an
// empty word list that still sends its four-byte end mark.
TEST(CallSetBlock, TheItemReadsTheBlockAndItsSize) {
    for (const auto& [form, text] :
         {std::pair{BlockForm::Pairs, "0=1049,2=0"}, std::pair{BlockForm::Bytes, "1,0,7"},
          std::pair{BlockForm::Words, ""}}) {
        received.clear();
        receivedData.clear();
        const Block block = std::get<Block>(ParseBlock(form, text));
        const ItemAnswer answer = CallSetBlock(SetBlockRecorder, block, ITEM_OPERATION_SAVE);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].value, 0u);
        EXPECT_EQ(received[0].operation, ITEM_OPERATION_SAVE);
        EXPECT_EQ(received[0].dataSize, block.dataSize) << text;
        // Comparing whole words also checks that the unused byte of the last word is zero for
        // "1,0,7".
        EXPECT_EQ(receivedData[0], block.buffer) << text;
        EXPECT_EQ(answer.status, ITEM_STATUS_OK);
        EXPECT_EQ(answer.dataSize, 18u);
        ASSERT_TRUE(answer.block);
        EXPECT_EQ(answer.block->buffer, block.buffer) << "the report shows what was sent";
    }
}

uint32_t answeredBytes = 0;  // the dataSize a fake block get leaves

// Writes eight words, 10 to 17, without checking the pointer or the room, so the caller must
// supply a data buffer of at least that length.
void GetShortBlock(void* record) {
    auto* status = static_cast<ItemStatus*>(record);
    for (uint32_t i = 0; i < 8; ++i) {
        status->data[i] = i + 10;  // no end mark: the item's dataSize ends the list
    }
    status->dataSize = answeredBytes;
    status->status = ITEM_STATUS_OK;
}

// A get keeps only whole words within the reported size: 26 bytes yield the same six words as 24,
// and 0 yields none even though the fake wrote eight. The reported size itself is passed on
// unrounded.
TEST(CallGet, BlockEndsAtTheDataSizeTheItemLeaves) {
    for (const auto& [bytes, words] :
         {std::pair{24u, Words{10, 11, 12, 13, 14, 15}},
          std::pair{26u, Words{10, 11, 12, 13, 14, 15}}, std::pair{0u, Words{}}}) {
        // Must be set before the call, because the fake copies it into the record.
        answeredBytes = bytes;
        const ItemAnswer answer = CallGet(GetShortBlock, true);
        EXPECT_EQ(answer.words, words) << bytes;
        EXPECT_EQ(answer.dataSize, bytes);
    }
}

TEST(ParseSlotRatios, SlotsRatiosAndRepeats) {
    const auto ok = ParseSlotRatios("2=50,0=52,7=255,1=1");
    ASSERT_TRUE((std::holds_alternative<std::vector<SlotRatio>>(ok)));
    const auto& ratios = std::get<std::vector<SlotRatio>>(ok);
    ASSERT_EQ(ratios.size(), 4u);
    EXPECT_EQ(ratios[0].slot, 2u);
    EXPECT_EQ(ratios[0].ratio, 50u);
    EXPECT_EQ(ratios[2].slot, 7u);
    EXPECT_EQ(ratios[2].ratio, 255u);
    const auto all = ParseSlotRatios("all=57");
    ASSERT_TRUE((std::holds_alternative<std::vector<SlotRatio>>(all)));
    ASSERT_EQ(std::get<std::vector<SlotRatio>>(all).size(), kSlotCount);
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        EXPECT_EQ(std::get<std::vector<SlotRatio>>(all)[slot].slot, slot);
        EXPECT_EQ(std::get<std::vector<SlotRatio>>(all)[slot].ratio, 57u);
    }
    for (const char* bad :
         {"", "2", "2=", "=50", "8=50", "2=0", "2=256", "2=50,", "2=50,2=51", "-1=50", "2=0x32",
          "2=50 ", "255=50", "all=", "all=0", "all=256", "all=57,1=50", "1=50,all=57", "ALL=57"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(ParseSlotRatios(bad))) << bad;
    }
}

// One call as the sequence made it. The defaulted comparison lets a whole run be checked against
// an expected list, order included.
struct SentSet {
    uint32_t id;
    uint32_t value;
    uint32_t operation;
    bool operator==(const SentSet&) const = default;
};

// Each slot takes a select and then a set on the ratio item, and the set sends an index counted
// from the ratio minimum: 50 - 34 = 16 and 52 - 34 = 18. Selecting 255 and then setting 0 commits
// what was staged. The order matters because a ratio set carries no slot and relies on the select
// before it. Both core types follow the same pattern with their own pair of items.
TEST(RunRatioSteps, SelectsSetsThenCommitsWithSelect255) {
    const struct {
        CoreType cores;
        uint32_t operation;
        uint32_t select;
        uint32_t ratio;
    } cases[] = {
        {CoreType::Performance, ITEM_OPERATION_APPLY, 0x030600F0, 0x03060013},
        {CoreType::Efficient, ITEM_OPERATION_SAVE, 0x030600F5, 0x03060015},
    };
    for (const auto& c : cases) {
        std::vector<SentSet> sent;
        const auto steps = RunRatioSteps(c.cores, {{2, 50}, {0, 52}}, 34, c.operation,
                                         [&](uint32_t id, uint32_t value, uint32_t operation) {
                                             sent.push_back({id, value, operation});
                                             ItemAnswer answer;
                                             answer.status = ITEM_STATUS_OK;
                                             return answer;
                                         });
        const std::vector<SentSet> expected = {
            {c.select, 2, c.operation}, {c.ratio, 16, c.operation},   {c.select, 0, c.operation},
            {c.ratio, 18, c.operation}, {c.select, 255, c.operation}, {c.ratio, 0, c.operation},
        };
        EXPECT_EQ(sent, expected);
        ASSERT_EQ(steps.size(), 6u);
        EXPECT_EQ(steps[1].kind, RatioStep::Kind::Set);
        // The step remembers the ratio as the user gave it, although the item received index 16.
        EXPECT_EQ(steps[1].ratio, 50u);
        EXPECT_EQ(steps[4].slot, kCommitSlot);
        EXPECT_EQ(steps[5].kind, RatioStep::Kind::Commit);
        // The second argument is the number of slots: two slots need 2 * 2 + 2 = 6 steps for the
        // run to count as complete.
        EXPECT_TRUE(RatioCompleted(steps, 2));
    }
}

TEST(RunRatioSteps, AFailedStepIsTheLastOneSent) {
    // The n-th set (0-based) answers FAILED; nothing after it goes out.
    for (size_t failing = 0; failing < 6; ++failing) {
        size_t calls = 0;
        const auto steps = RunRatioSteps(
            CoreType::Performance, {{2, 50}, {0, 52}}, 34, ITEM_OPERATION_APPLY,
            [&](uint32_t, uint32_t, uint32_t) {
                ItemAnswer answer;
                // The post-increment compares the call's own position before counting it. The
                // other calls answer ITEM_STATUS_DEFAULT, which shows that this status does not
                // stop the sequence either.
                answer.status = calls++ == failing ? ITEM_STATUS_FAILED : ITEM_STATUS_DEFAULT;
                return answer;
            });
        EXPECT_EQ(calls, failing + 1);
        EXPECT_EQ(steps.size(), failing + 1);
        // With failing at 5 all six steps were sent and the commit itself failed, so the number of
        // steps alone does not make a run complete.
        EXPECT_FALSE(RatioCompleted(steps, 2)) << failing;
    }
}

TEST(RatioRun, JsonAndTextReportEachStep) {
    RatioRun run;
    run.cores = CoreType::Performance;
    run.operation = ITEM_OPERATION_APPLY;
    run.selectItem.id = 0x030600F0;
    run.selectItem.name = "Physical performance core select";
    run.ratioItem.id = 0x03060013;
    run.ratioItem.name = "Performance Core Ratio";
    run.ratioItem.minimum = 34;
    run.slotCount = 1;
    int32_t commitStatus = ITEM_STATUS_OK;
    const auto set = [&](uint32_t id, uint32_t, uint32_t) {
        ItemAnswer answer;
        answer.status =
            id == 0x03060013 && commitStatus != ITEM_STATUS_OK ? commitStatus : ITEM_STATUS_OK;
        return answer;
    };
    run.steps = RunRatioSteps(run.cores, {{2, 50}}, 34, run.operation, set);
    const Json json = RatioJson(run);
    EXPECT_EQ(json["cores"], "performance");
    EXPECT_EQ(json["operation"]["names"], Json::array({"ITEM_OPERATION_APPLY"}));
    EXPECT_EQ(json["ratioItem"]["minimum"], 34);
    EXPECT_EQ(json["steps"][1], Json::parse(R"({"step": "set", "item": "0x03060013", "slot": 2,
        "ratio": 50, "value": 16, "status": {"number": 1, "name": "ITEM_STATUS_OK"}})"));
    EXPECT_EQ(json["steps"][3]["step"], "commit");
    EXPECT_EQ(json["completed"], true);
    EXPECT_EQ(RatioText(run),
              "performance core ratios, operation ITEM_OPERATION_APPLY, ratio minimum 34\n"
              "  select 030600F0 Physical performance core select: slot 2, ITEM_STATUS_OK (1)\n"
              "  set    03060013 Performance Core Ratio: ratio 50 (index 16) for slot 2, "
              "ITEM_STATUS_OK (1)\n"
              "  select 030600F0 Physical performance core select: 255 (commit), "
              "ITEM_STATUS_OK (1)\n"
              "  commit 03060013 Performance Core Ratio: staged ratios, ITEM_STATUS_OK (1)\n"
              "  effect: applied now\n");
    EXPECT_EQ(json["effect"], Json::parse(R"({"text": "applied now", "names": ["applied"]})"));

    commitStatus = ITEM_STATUS_FAILED;
    run.steps = RunRatioSteps(run.cores, {{2, 50}}, 34, run.operation, set);
    EXPECT_EQ(RatioJson(run)["completed"], false);
    EXPECT_EQ(RatioJson(run)["steps"].size(), 2u);
    EXPECT_NE(RatioText(run).find("stopped"), std::string::npos);
    EXPECT_EQ(RatioText(run).find("effect:"), std::string::npos);
    EXPECT_TRUE(RatioJson(run)["effect"].is_null());
}

}  // namespace
}  // namespace knobs
