// Decoding, lookup and rendering of items by the knobs tool, without the plug-in.
#include <gtest/gtest.h>

#include "tools/items/item_info.h"
#include "tools/items/item_json.h"
#include "tools/items/item_lookup.h"
#include "tools/items/item_text.h"
#include "tools/items/scaled_text.h"
#include "tools/items/value_input.h"

namespace knobs {
namespace {

// The minimum packs a signed power of ten in its top byte and a signed mantissa in the low 24
// bits: 0xFE is -2 and 0x0186A0 is 100000, giving 1000.00. Step and default are not packed: 500
// adds to the mantissa, so one step is 5.00, and the default 40 is an index. The last of 161
// values is 100000 + 160 * 500 = 180000, or 1800.00.
ItemInfo DramVoltage() {
    ItemInfo item;
    item.id = 0x03020010;
    item.name = "DRAM Voltage";
    item.defaultValue = 40;
    item.minimum = 0xFE0186A0;
    item.step = 500;
    item.count = 161;
    return item;
}

// The empty entries at 2 and 4 hold their places, so "Profile" stays value 3 and "Memory EPP"
// value 5. Closing the gaps would shift the indices that the option tests below rely on. The count
// equals the table size, gaps included.
ItemInfo MemoryProfile() {
    ItemInfo item;
    item.id = 0x03080020;
    item.name = "Memory Profile";
    item.count = 6;
    item.options = std::vector<std::optional<std::string>>{"Auto",    "Manual",     std::nullopt,
                                                           "Profile", std::nullopt, "Memory EPP"};
    return item;
}

// Fields other than id and name keep the defaults of ItemInfo, so a test that needs a range or
// flags sets them afterwards. An empty name makes the nameless header entries.
ItemInfo Plain(uint32_t id, std::optional<std::string> name) {
    ItemInfo item;
    item.id = id;
    item.name = std::move(name);
    return item;
}

// Covers both signs of both parts of the word. 0xFFFD85 has its top mantissa bit set, so it
// extends to -635, and 0x7FFFFF and 0x800000 are the two ends of the 24-bit mantissa. A negative
// exponent fixes the number of decimals even for zero ("0.0"), while zero with a positive exponent
// stays "0" and gains no extra digits.
TEST(ScaledText, DescriptorWordsDecodeWithTheirExponent) {
    const struct {
        uint32_t word;
        const char* text;
    } cases[] = {
        {0xFE0186A0, "1000.00"},  {0x00FFFD85, "-635"},      {0xFF000000, "0.0"},
        {0x02000001, "100"},      {0xFF009C40, "4000.0"},    {0x00000008, "8"},
        {0xFE7FFFFF, "83886.07"}, {0xFE800000, "-83886.08"}, {0xFDFFFFFB, "-0.005"},
        {0x03000000, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatScaledWord(c.word), c.text) << std::hex << c.word;
    }
}

TEST(ScaledText, MantissasBeyondTwentyFourBitsAndSmallFractions) {
    // The whole part is zero here, so the sign has to come from the mantissa itself, and the
    // fraction needs a leading zero to fill two places.
    EXPECT_EQ(FormatScaled(-5, -2), "-0.05");
    EXPECT_EQ(FormatScaled(180000, -2), "1800.00");
    // The magnitude of INT64_MIN does not fit in int64_t, so an implementation that simply negates
    // the mantissa would overflow on this input.
    EXPECT_EQ(FormatScaled(INT64_MIN, 0), "-9223372036854775808");
    EXPECT_EQ(FormatScaled(7, 3), "7000");
    EXPECT_EQ(DecimalPlaces(-2), 2);
    EXPECT_EQ(DecimalPlaces(2), 0);
}

// The last value is the minimum's mantissa plus step * (count - 1), printed with the minimum's
// exponent: -635 + 5 * 127 = 0, and 40000 + 2 at exponent -1 is 4000.2. A range of one value
// prints that value alone, without a step.
TEST(ScaledText, RangesReadAsTheUserSeesThem) {
    const struct {
        uint32_t minimum;
        int32_t step;
        int32_t count;
        const char* text;
    } cases[] = {
        {0xFE0186A0, 500, 161, "1000.00 … 1800.00 step 5.00"},
        {0x00000000, 1, 2, "0 … 1 step 1"},
        {0x00FFFD85, 5, 128, "-635 … 0 step 5"},
        {0xFF009C40, 1, 3, "4000.0 … 4000.2 step 0.1"},
        {0x00000008, 1, 1, "8"},
    };
    for (const auto& c : cases) {
        const auto range = DescribeRange(c.minimum, c.step, c.count);
        // Stops the test when no range comes back, because the next line dereferences it.
        ASSERT_TRUE(range) << c.text;
        EXPECT_EQ(range->text, c.text);
    }
    const auto dram = DescribeRange(0xFE0186A0, 500, 161);
    EXPECT_EQ(dram->first, "1000.00");
    EXPECT_EQ(dram->last, "1800.00");
    EXPECT_EQ(dram->step, "5.00");
    // A count of zero or below describes no values, so the result is empty and not a range that
    // runs backwards.
    EXPECT_FALSE(DescribeRange(0xFE0186A0, 500, 0));
    EXPECT_FALSE(DescribeRange(0, 1, -3));
}

// The raw value is an index: 100000 + 40 * 500 = 120000, with exponent -2 taken from the minimum,
// reads 1200.00. Index 160 is the last of the 161 values.
TEST(DecodeValue, RangedItemsWalkFromTheirMinimum) {
    const DecodedValue standard = DecodeValue(DramVoltage(), 40);
    EXPECT_EQ(standard.form, DecodedValue::Form::Scaled);
    EXPECT_EQ(standard.text, "1200.00");
    EXPECT_EQ(standard.mantissa, 120000);
    EXPECT_EQ(standard.exponent, -2);
    EXPECT_EQ(DecodeValue(DramVoltage(), 0).text, "1000.00");
    EXPECT_EQ(DecodeValue(DramVoltage(), 160).text, "1800.00");
}

// A gap in the table and an index outside it get different texts, but both keep the Option form
// and leave the label empty. Code that needs a real label must therefore test label, since text is
// filled in either way.
TEST(DecodeValue, OptionListsKeepIndicesAcrossValuesNotOffered) {
    const struct {
        int32_t value;
        const char* text;
        bool labelled;
    } cases[] = {
        {0, "Auto", true},
        {3, "Profile", true},
        {5, "Memory EPP", true},
        {2, "not offered", false},
        {4, "not offered", false},
        {6, "outside the option table", false},
        {-1, "outside the option table", false},
    };
    for (const auto& c : cases) {
        const DecodedValue decoded = DecodeValue(MemoryProfile(), c.value);
        EXPECT_EQ(decoded.form, DecodedValue::Form::Option);
        EXPECT_EQ(decoded.text, c.text) << c.value;
        EXPECT_EQ(decoded.label.has_value(), c.labelled) << c.value;
    }
}

// 0x06030001 shares its upper half with the temperature readings tested further down, yet without
// a range it decodes as a plain number. The value is taken as signed, so -12 keeps its sign.
TEST(DecodeValue, ItemsWithoutRangeOrOptionsShowTheSignedNumber) {
    EXPECT_EQ(DecodeValue(Plain(0x00060001, "Item flag"), 64).text, "64");
    const DecodedValue negative = DecodeValue(Plain(0x06030001, "Not a sensor"), -12);
    EXPECT_EQ(negative.form, DecodedValue::Form::Plain);
    EXPECT_EQ(negative.text, "-12");
}

// The package power answers tenths of a watt although its descriptor reads as a range.
TEST(DecodeValue, PackagePowerInTenthsOfAWatt) {
    // Minimum 0xFF000000 is zero with one decimal. Walking the range as for a voltage would turn
    // 650 into 650 * 100 = 65000, or 6500.0, so the raw number must be scaled directly by the
    // exponent -1 to give 65.0.
    ItemInfo power = Plain(0x0B060082, "PPT Value[W]");
    power.minimum = 0xFF000000;
    power.step = 100;
    power.count = 40951;
    // Naming std::pair in the first element lets the compiler deduce the list's element type; the
    // bare braces after it then convert to that type.
    for (auto [raw, text] : {std::pair{650, "65.0"}, {0, "0.0"}, {1253, "125.3"}}) {
        const DecodedValue decoded = DecodeValue(power, raw);
        EXPECT_EQ(decoded.form, DecodedValue::Form::Scaled);
        EXPECT_EQ(decoded.text, text);
        EXPECT_EQ(decoded.exponent, -1);
        EXPECT_EQ(decoded.unit, "W");
    }
    EXPECT_EQ(DecodedJson(DecodeValue(power, 650))["unit"], "W");
    ItemAnswer answer;
    answer.status = 1;
    answer.value = 650;
    // The text form shows the decoded value with its unit and the raw number beside it, and writes
    // the id as eight hex digits without the 0x prefix that the JSON form uses.
    EXPECT_EQ(AnswerText(power, answer),
              "0B060082 PPT Value[W]: 65.0 W (raw 650), ITEM_STATUS_OK (1)");
    EXPECT_EQ(DecodeValue(DramVoltage(), 40).unit, "mV") << "the tuning voltages count in mV";
    EXPECT_FALSE(DecodeValue(MemoryProfile(), 1).unit) << "other items have no unit";
}

// Sensors publish a range for the host's gauges, but their value is the reading itself.
TEST(DecodeValue, ReadingsShowTheirUnitNotAnIndex) {
    // Adding the minimum would be wrong for these: 470 would become 350 + 470 = 820, or 82.0,
    // where 47.0 is expected. The number of decimals differs by item: one for °C, three for V,
    // none for rpm and W. The reading -30 lies below its published minimum of 350 and is still
    // shown as it stands, and the last row is a reading even with a count of zero.
    const struct {
        uint32_t id;
        uint32_t minimum;
        int32_t count;
        int32_t raw;
        const char* text;
        const char* unit;
    } cases[] = {
        {0x06030012, 350, 701, 470, "47.0", "°C"},       {0x06030020, 350, 551, -30, "-3.0", "°C"},
        {0x06020080, 10800, 2401, 12000, "12.000", "V"}, {0x06020011, 0, 1701, 1110, "1.110", "V"},
        {0x06040013, 200, 7001, 1500, "1500", "rpm"},    {0x0B060081, 0, 0, 125, "125", "W"},
    };
    for (const auto& c : cases) {
        ItemInfo item = Plain(c.id, "sensor");
        item.minimum = c.minimum;
        item.step = 1;
        item.count = c.count;
        const DecodedValue decoded = DecodeValue(item, c.raw);
        EXPECT_EQ(decoded.form, DecodedValue::Form::Scaled) << std::hex << c.id;
        EXPECT_EQ(decoded.text, c.text) << std::hex << c.id;
        EXPECT_EQ(decoded.unit, c.unit) << std::hex << c.id;
    }
    ItemInfo cpu = Plain(0x06030012, "CPU");
    cpu.minimum = 350;
    cpu.step = 1;
    cpu.count = 701;
    const auto json = DecodedJson(DecodeValue(cpu, 470));
    EXPECT_DOUBLE_EQ(json["number"].get<double>(), 47.0);
    // A scaled number stays a floating-point JSON value even when it is whole, while the plain
    // item below yields the integer 64.
    EXPECT_TRUE(json["number"].is_number_float());
    EXPECT_EQ(DecodedJson(DecodeValue(Plain(0x00060001, "Item flag"), 64))["number"], 64);
}

// Quantities typed in the item's unit become indices; anything the item cannot take is refused
// with what it can take.
TEST(ParseQuantity, UnitsStepsAndRanges) {
    // Starts at 8 and has 53 values, so it ends at 8 + 52 = 60, and a typed ratio of 50 is index
    // 50 - 8 = 42.
    ItemInfo ratio = Plain(0x030600FD, "CPU Cache Ratio");
    ratio.minimum = 8;
    ratio.step = 1;
    ratio.count = 53;
    // Refusals are checked by a fragment of their reason, so the wording around it can change.
    // 1.35V is 1350 mV, mantissa 135000, and (135000 - 100000) / 500 = 70. 1352mV lands at 70.4
    // and 1.3501V misses by a tenth of a millivolt; both are refused, not rounded. 995mV and
    // 1805mV lie one step outside either end.
    const struct {
        ItemInfo item;
        const char* text;
        std::optional<uint32_t> index;  // none: refused
        const char* says;
    } cases[] = {
        {DramVoltage(), "1.35V", 70, ""},
        {DramVoltage(), "1350mV", 70, ""},
        {DramVoltage(), "1.000V", 0, ""},
        {DramVoltage(), "1800mV", 160, ""},
        {DramVoltage(), "1352mV", std::nullopt, "1350.00 mV (index 70) and 1355.00 mV (index 71)"},
        {DramVoltage(), "1.3501V", std::nullopt, "between two steps"},
        {DramVoltage(), "5V", std::nullopt, "outside the range"},
        {DramVoltage(), "995mV", std::nullopt, "1000.00 mV … 1800.00 mV"},
        {DramVoltage(), "1805mV", std::nullopt, "outside the range"},
        {DramVoltage(), "-50mV", std::nullopt, "outside the range"},
        {DramVoltage(), "1.35W", std::nullopt, "takes values in mV, not W"},
        {ratio, "x50", 42, ""},
        {ratio, "50x", 42, ""},
        {ratio, "x61", std::nullopt, "x8 … x60"},
        {ratio, "x8.5", std::nullopt, "between two steps"},
        {MemoryProfile(), "3V", std::nullopt, "has no unit"},
    };
    for (const auto& c : cases) {
        // The result has two layers: an empty optional means the text is not a quantity at all,
        // while a filled one holds either the index or a refusal with its reason. The outer layer
        // is asserted first because the lines below dereference it.
        const auto parsed = ParseQuantity(c.item, c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        if (c.index) {
            ASSERT_TRUE(std::holds_alternative<uint32_t>(*parsed)) << c.text;
            EXPECT_EQ(std::get<uint32_t>(*parsed), *c.index) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<ValueRefused>(*parsed)) << c.text;
            EXPECT_NE(std::get<ValueRefused>(*parsed).reason.find(c.says), std::string::npos)
                << c.text << ": " << std::get<ValueRefused>(*parsed).reason;
        }
    }
    // Bare numbers, labels and units without a number give an empty result, not a refusal. This
    // keeps "70", which is an index, apart from "70mV", which is a quantity outside the range.
    for (const char* plain : {"70", "0x46", "-1", "Auto", "x", "mV"}) {
        EXPECT_FALSE(ParseQuantity(DramVoltage(), plain)) << plain << " carries no quantity";
    }
}

// An empty result means the index is accepted. The count is exclusive, so 161 is the first index
// refused for 161 values.
TEST(IndexRefusal, CountsAndOfferedOptions) {
    EXPECT_FALSE(IndexRefusal(DramVoltage(), 0));
    EXPECT_FALSE(IndexRefusal(DramVoltage(), 160));
    EXPECT_TRUE(IndexRefusal(DramVoltage(), 161));
    // The index is unsigned, so -1 arrives as 4294967295 and must fail the upper bound; compared
    // as a signed number it would pass below the count.
    EXPECT_TRUE(IndexRefusal(DramVoltage(), uint32_t(-1)));
    EXPECT_FALSE(IndexRefusal(MemoryProfile(), 5));
    EXPECT_TRUE(IndexRefusal(MemoryProfile(), 2)) << "a label not offered";
    EXPECT_TRUE(IndexRefusal(MemoryProfile(), 6));
    // With neither a count nor options there is nothing to check against, so the index is let
    // through.
    EXPECT_FALSE(IndexRefusal(Plain(0x11060007, "Watch Dog Timer"), 300)) << "no published range";
}

TEST(ItemNames, KindsFlagsAndStatuses) {
    EXPECT_EQ(KindName(0x10080003), "options");
    EXPECT_EQ(KindName(0x00070005), "switch");
    EXPECT_EQ(KindName(0x030D0001), "block");
    EXPECT_EQ(KindName(0x06040002), "fan speed");
    EXPECT_EQ(KindName(0x03010001), "frequency");
    // An id of no known kind gives an empty result, not a placeholder name.
    EXPECT_FALSE(KindName(0x00050001));

    EXPECT_TRUE(FlagNames(0).empty());
    EXPECT_EQ(FlagNames(0x40000000), std::vector<std::string>{"HIDDEN"});
    // Flags are listed from the highest bit down: 0x6C000000 sets bits 30, 29, 27 and 26. Bits
    // without a name are not dropped; the next check shows 0x11 split into one hex entry per bit.
    EXPECT_EQ(FlagNames(0x6C000000),
              (std::vector<std::string>{"HIDDEN", "READ_ONLY", "BIT27", "INTERNAL"}));
    EXPECT_EQ(FlagNames(0x08000011),
              (std::vector<std::string>{"BIT27", "0x00000010", "0x00000001"}));

    // Success cannot be tested as nonzero or positive: 1 and 33 succeed, while 2 and 64 are
    // failures and so is the unknown 7.
    const struct {
        int32_t status;
        const char* name;
        bool success;
    } statuses[] = {
        {-1, "ITEM_STATUS_INVALID", false}, {0, "ITEM_STATUS_FAILED", false},
        {1, "ITEM_STATUS_OK", true},        {2, "ITEM_STATUS_NOT_SUPPORTED", false},
        {33, "ITEM_STATUS_DEFAULT", true},  {64, "ITEM_STATUS_BUFFER_TOO_SMALL", false},
    };
    for (const auto& s : statuses) {
        EXPECT_EQ(StatusName(s.status), s.name);
        EXPECT_EQ(IsSuccessStatus(s.status), s.success) << s.status;
    }
    EXPECT_FALSE(StatusName(7));
    EXPECT_FALSE(IsSuccessStatus(7));
    EXPECT_EQ(StatusText(7), "status 7");
    EXPECT_EQ(StatusText(33), "ITEM_STATUS_DEFAULT (33)");
    // Operations are a bit mask as well, with 1 for save and 2 for apply, but they are listed from
    // the lowest bit up, the reverse of the flags.
    EXPECT_EQ(OperationNames(3),
              (std::vector<std::string>{"ITEM_OPERATION_SAVE", "ITEM_OPERATION_APPLY"}));
}

// Negative input is stored as its 32-bit two's complement, so "-1" and "4294967295" give the same
// value, and accepted numbers run from -2147483648 to 4294967295. The whole text must match:
// spaces, a plus sign, fractions, trailing letters and signed hex are rejected. Labels match with
// exact case.
TEST(ParseValue, IntegersAndLabels) {
    // The table below stores pointers to these two items, so they have to be named objects that
    // outlive it.
    const ItemInfo options = MemoryProfile();
    const ItemInfo number = Plain(0x00060001, "Item flag");
    const struct {
        const ItemInfo* item;
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {&number, "1", 1u},
        {&number, "0x10", 16u},
        {&number, "0X1f", 31u},
        {&number, "0xFFFFFFFF", 0xFFFFFFFFu},
        {&number, "4294967295", 0xFFFFFFFFu},
        {&number, "-1", 0xFFFFFFFFu},
        {&number, "-2147483648", 0x80000000u},
        {&number, "007", 7u},
        {&options, "Auto", 0u},
        {&options, "Profile", 3u},
        {&options, "Memory EPP", 5u},
        {&options, "4", 4u},
        {&number, "4294967296", std::nullopt},
        {&number, "-2147483649", std::nullopt},
        {&number, "0x100000000", std::nullopt},
        {&number, "", std::nullopt},
        {&number, "0x", std::nullopt},
        {&number, "-", std::nullopt},
        {&number, " 1", std::nullopt},
        {&number, "1 ", std::nullopt},
        {&number, "+1", std::nullopt},
        {&number, "1.5", std::nullopt},
        {&number, "0x1g", std::nullopt},
        {&number, "-0x1", std::nullopt},
        {&number, "Auto", std::nullopt},
        {&options, "auto", std::nullopt},
        {&options, "not offered", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseValue(*c.item, c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(FindItem, IdsNamesAndAmbiguity) {
    // "BEEF" is both a name at position 5 and, read as hex, the id at position 6. The bare text
    // finds the name, and the 0x prefix forces the id, so changing the order of the two lookups
    // would change which item is selected.
    const std::vector<ItemInfo> catalogue = {
        Plain(0x000600A0, std::nullopt), Plain(0x00060001, "Item flag"),
        Plain(0x10080003, "Fast Boot"),  Plain(0x04080001, "CPU Fan"),
        Plain(0x06040002, "CPU Fan"),    Plain(0x13060040, "BEEF"),
        Plain(0x0000BEEF, "Other"),
    };
    // The index is a position in the catalogue. Ids are read as hex with or without 0x, in either
    // case and with leading zeros optional, so "10080003" is 0x10080003. More than 32 bits is
    // unknown, not cut down to a shorter id. Empty text does not match the nameless entry at
    // position 0.
    const struct {
        const char* text;
        std::optional<size_t> index;
    } found[] = {
        {"0x00060001", 1},
        {"00060001", 1},
        {"60001", 1},
        {"0X10080003", 2},
        {"10080003", 2},
        {"Fast Boot", 2},
        {"000600a0", 0},
        {"BEEF", 5},
        {"0xBEEF", 6},
        {"0x0006000C", std::nullopt},
        {"fast boot", std::nullopt},
        {"Fast Boot ", std::nullopt},
        {"0x1FFFFFFFF", std::nullopt},
        {"100080003", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : found) {
        const ItemMatch match = FindItem(catalogue, c.text);
        if (c.index) {
            ASSERT_TRUE(std::holds_alternative<ItemFound>(match)) << c.text;
            EXPECT_EQ(std::get<ItemFound>(match).index, *c.index) << c.text;
        } else {
            EXPECT_TRUE(std::holds_alternative<ItemUnknown>(match)) << c.text;
        }
    }
    // Two items share this name, so the lookup returns both ids in catalogue order instead of
    // picking the first.
    const ItemMatch ambiguous = FindItem(catalogue, "CPU Fan");
    ASSERT_TRUE(std::holds_alternative<ItemAmbiguous>(ambiguous));
    EXPECT_EQ(std::get<ItemAmbiguous>(ambiguous).candidates,
              (std::vector<uint32_t>{0x04080001, 0x06040002}));
    EXPECT_EQ(JoinIds({0x04080001, 0x06040002}), "0x04080001, 0x06040002");
}

TEST(ItemJson, DescriptorFieldsInTheirFixedOrder) {
    const auto json = DescriptorJson(DramVoltage());
    // Gathering the keys by iteration checks their order as well as their presence. This needs an
    // object type that keeps insertion order, since the default nlohmann::json sorts its keys.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "idNumber", "name", "kind", "flags", "defaultValue",
                                        "defaultDecoded", "minimum", "step", "count", "range",
                                        "options", "lowerLimit", "upperLimit"}));
    EXPECT_EQ(json["id"], "0x03020010");
    EXPECT_EQ(json["idNumber"], 0x03020010u);
    EXPECT_EQ(json["kind"]["name"], "voltage");
    EXPECT_EQ(json["defaultValue"], 40);
    EXPECT_EQ(json["defaultDecoded"]["text"], "1200.00");
    EXPECT_EQ(json["defaultDecoded"]["decimals"], 2);
    EXPECT_EQ(json["defaultDecoded"]["unit"], "mV");
    // The packed word is given raw, in hex, split into its parts and as finished text, so a reader
    // of the JSON need not decode it.
    EXPECT_EQ(json["minimum"]["raw"], 0xFE0186A0u);
    EXPECT_EQ(json["minimum"]["hex"], "0xFE0186A0");
    EXPECT_EQ(json["minimum"]["mantissa"], 100000);
    EXPECT_EQ(json["minimum"]["exponent"], -2);
    EXPECT_EQ(json["minimum"]["value"], "1000.00");
    EXPECT_EQ(json["range"]["text"], "1000.00 … 1800.00 step 5.00");
    // Fields that do not apply are present as null, which keeps the key list the same for items
    // with a range and items with options.
    EXPECT_TRUE(json["options"].is_null());
}

TEST(ItemJson, OptionsKeepNullLabelsAndHeadersHaveNullNames) {
    const auto json = DescriptorJson(MemoryProfile());
    // Checks the size before the entries are indexed, since indexing past the end of a const JSON
    // array is undefined.
    ASSERT_EQ(json["options"].size(), 6u);
    EXPECT_EQ(json["options"][3]["index"], 3);
    EXPECT_EQ(json["options"][3]["label"], "Profile");
    EXPECT_TRUE(json["options"][2]["label"].is_null());
    // The entry for a gap stays in the array with a null label, so an option's position still
    // equals its value.
    EXPECT_EQ(json["options"][2]["offered"], false);
    EXPECT_TRUE(json["range"].is_null());

    ItemInfo header = Plain(0x100600A0, std::nullopt);
    header.flags = 0x40000000;
    const auto headerJson = DescriptorJson(header);
    EXPECT_TRUE(headerJson["name"].is_null());
    EXPECT_EQ(headerJson["flags"]["names"], nlohmann::ordered_json::array({"HIDDEN"}));
    EXPECT_TRUE(headerJson["range"].is_null());
}

TEST(ItemJson, AnswersCarryStatusValueAndDecoding) {
    ItemAnswer answer;
    answer.status = 33;
    answer.value = 3;
    const auto get = AnswerJson(MemoryProfile(), answer);
    EXPECT_EQ(get["status"]["number"], 33);
    EXPECT_EQ(get["status"]["name"], "ITEM_STATUS_DEFAULT");
    EXPECT_EQ(get["value"], 3);
    EXPECT_EQ(get["decoded"]["form"], "option");
    EXPECT_EQ(get["decoded"]["label"], "Profile");
    // A missing operation marks the answer as a read. The test asks contains because indexing a
    // const JSON object with an absent key is not allowed.
    EXPECT_FALSE(get.contains("operation"));

    // The same answer is reused as a write: giving it an operation is what adds that key. The
    // value 0xFFFFFFFF appears as -1 in value and unsigned in valueHex, so both readings are
    // there, and an unknown status keeps its entry with a null name.
    answer.status = 7;
    answer.value = 0xFFFFFFFF;
    answer.operation = 2;
    const auto set = AnswerJson(Plain(0x00060001, "Item flag"), answer);
    EXPECT_TRUE(set["status"]["name"].is_null());
    EXPECT_EQ(set["value"], -1);
    EXPECT_EQ(set["valueHex"], "0xFFFFFFFF");
    EXPECT_EQ(set["operation"]["names"], nlohmann::ordered_json::array({"ITEM_OPERATION_APPLY"}));

    // A block answers with a list of words in place of a single value, so there is nothing to
    // decode and decoded is null.
    ItemAnswer block;
    block.status = 1;
    block.words = std::vector<uint32_t>{1, 0x20, 3};
    const auto blockJson = AnswerJson(Plain(0x030D0001, "Curve"), block);
    EXPECT_EQ(blockJson["words"], nlohmann::ordered_json::array({1, 0x20, 3}));
    EXPECT_TRUE(blockJson["decoded"].is_null());

    EXPECT_EQ(ErrorJson(3, "no item"),
              nlohmann::ordered_json::parse(R"({"error": {"code": 3, "message": "no item"}})"));
}

TEST(ItemText, DescriptorsAndAnswers) {
    const std::string dram = DescriptorText(DramVoltage());
    // Searching for fragments leaves the layout between them free, and streaming the text shows
    // the whole output when one is missing.
    EXPECT_NE(dram.find("03020010  DRAM Voltage"), std::string::npos) << dram;
    EXPECT_NE(dram.find("default 1200.00 mV (raw 40)"), std::string::npos) << dram;
    // This line shows the stored numbers, so the step reads 500 in mantissa units, while the range
    // line checked next shows the same step scaled to 5.00.
    EXPECT_NE(dram.find("minimum 1000.00 (0xFE0186A0)  step 500  count 161"), std::string::npos)
        << dram;
    EXPECT_NE(dram.find("range: 1000.00 … 1800.00 step 5.00"), std::string::npos) << dram;

    const std::string options = DescriptorText(MemoryProfile());
    EXPECT_NE(options.find("options: 0 Auto, 1 Manual, 2 (not offered), 3 Profile, "
                           "4 (not offered), 5 Memory EPP"),
              std::string::npos)
        << options;
    // The item has a count of 6, but because it has options that count must not also be printed as
    // a range.
    EXPECT_EQ(options.find("range:"), std::string::npos) << options;

    const std::string header = DescriptorText(Plain(0x000600A0, std::nullopt));
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test. The dash stands in for the missing name.
    EXPECT_EQ(header.rfind("000600A0  -  ", 0), 0u) << header;

    ItemAnswer answer;
    answer.status = 1;
    answer.value = 5;
    EXPECT_EQ(AnswerText(MemoryProfile(), answer),
              "03080020 Memory Profile: Memory EPP (raw 5), ITEM_STATUS_OK (1)");
    // With an operation set, the text reports what was written, "set 5", in place of a decoded
    // reading.
    answer.operation = 1;
    answer.status = 2;
    EXPECT_EQ(
        AnswerText(Plain(0x00060001, "Item flag"), answer),
        "00060001 Item flag: set 5, operation ITEM_OPERATION_SAVE, ITEM_STATUS_NOT_SUPPORTED (2)");
    // Zero is a present operation with no bits set and is printed as "none", which differs from an
    // answer that has no operation.
    answer.operation = 0;
    EXPECT_NE(AnswerText(Plain(0x00060001, "Item flag"), answer).find("operation none"),
              std::string::npos);
}

}  // namespace
}  // namespace knobs
