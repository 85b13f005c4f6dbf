// Reading everything: list with values, its filters and group headers, dump, the ratio slots
// read without changing them, and the version.
#include "tests/tools/knobs_cli_fixture.h"

namespace knobs_cli {
namespace {

// The ids of the item lines of a `list` text (lines led by two blanks and eight hex digits).
std::vector<std::string> ListedIds(const std::string& text) {
    std::vector<std::string> ids;
    for (const std::string& line : Lines(text)) {
        // Group titles start at column 0, so the two leading blanks pick out the item lines. The
        // length test ensures the eight digits exist before they are cut out. Whether they are hex
        // is not checked, so any other indented line over ten characters would be counted as an
        // item too.
        if (line.size() > 10 && line.substr(0, 2) == "  ") {
            // The "0x" prefix gives the form the JSON ids have, so text and JSON results can be
            // held against the same expected list.
            ids.push_back("0x" + line.substr(2, 8));
        }
    }
    return ids;
}

TEST_F(KnobsCli, ListShowsEachItemsValueUnderItsGroup) {
    const Outcome run = Knobs({"list"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = Lines(run.out);
    const Json all = KnobsJson({"list", "--no-values", "--json"});
    // One text line per registered item, including items whose get fails: a failure must not drop
    // the line.
    EXPECT_EQ(ListedIds(run.out).size(), all["items"].size());
    // A group title, then its items.
    const auto title = std::find(lines.begin(), lines.end(), "group 0x06 monitoring");
    // Fatal on purpose, because the next check dereferences the iterator.
    ASSERT_NE(title, lines.end()) << run.out;
    // Twelve characters cover the two blanks, the eight digits and the two blanks before the name,
    // so this pins which item opens the group.
    EXPECT_EQ(title[1].substr(0, 12), "  060600A0  ");
    EXPECT_NE(run.out.find("group 0x04 fan control\n"), std::string::npos);
    EXPECT_NE(run.out.find("group 0x13 lighting\n"), std::string::npos);
    // The expected strings include the column padding, so a change of column width breaks them as
    // well as a change of value. Raw 470 is in tenths of a degree and shows as 47.0.
    EXPECT_NE(run.out.find("CPU                                  temperature  47.0 °C (raw 470)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Fast Boot                            options      Disabled (raw 0)"),
              std::string::npos);
    EXPECT_NE(run.out.find("Global Core SVID Voltage             block        offset 0 mV, "
                           "target 0 mV, mode 0"),
              std::string::npos)
        << run.out;
    // A get that fails shows its status, not a value.
    EXPECT_NE(run.out.find("Watch Dog Timer                      number       "
                           "ITEM_STATUS_NOT_SUPPORTED (2)"),
              std::string::npos);
}

// Words and options narrow each other: "fan" alone would also admit items of other kinds. A group
// can be given as hex, decimal or title, and a kind as a name or a number. The vectors are
// compared in order, so the listing order is pinned too; it is not numeric, since 0x110600A0 comes
// before 0x11060007.
TEST_F(KnobsCli, ListFiltersByWordGroupAndKind) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> ids;
    } cases[] = {
        {{"list", "led"}, {"0x13060040", "0x13060044"}},
        {{"list", "PPT"}, {"0x0B060080", "0x0B060081", "0x0B060082", "0x0B060083"}},
        {{"list", "fan", "--kind", "fan speed"},
         {"0x06040013", "0x06040050", "0x06040051", "0x06040059"}},
        {{"list", "--group", "0x11"}, {"0x110600A0", "0x11060007"}},
        {{"list", "--group", "Boot Behaviour", "--kind", "8"}, {"0x10080003", "0x10080004"}},
        {{"list", "--group", "6", "--kind", "voltage"},
         {"0x06020011", "0x06020080", "0x06020081", "0x06020082", "0x06020083"}},
        {{"list", "dram voltage"}, {"0x0302001B", "0x06020083"}},
        {{"list", "an"}, {}},  // a part of a word is no word
        {{"list", "no such words"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome run = Knobs(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ListedIds(run.out), c.ids) << run.out;
        std::vector<std::string> json = c.args;
        json.push_back("--json");
        std::vector<std::string> ids;
        const Json listed = KnobsJson(json);
        for (const Json& item : listed["items"]) {
            ids.push_back(item["id"]);
        }
        EXPECT_EQ(ids, c.ids);
    }
    // A group or kind the tool does not accept is a usage error with exit code 2, unlike a filter
    // that matches nothing, which gives an empty list and exit code 0.
    EXPECT_EQ(Knobs({"list", "--group", "nowhere"}).exitCode, 2);
    EXPECT_EQ(Knobs({"list", "--kind", "0x100"}).exitCode, 2);
}

TEST_F(KnobsCli, ListJsonAddsTheCurrentValueOnlyWhenValuesAreRead) {
    const Json withValues = KnobsJson({"list", "CPU", "--group", "6", "--json"});
    const Json descriptors = KnobsJson({"list", "CPU", "--group", "6", "--no-values", "--json"});
    ASSERT_EQ(withValues["items"].size(), descriptors["items"].size());
    for (size_t i = 0; i < descriptors["items"].size(); ++i) {
        // A copy, because "current" has to be erased before the rest can be compared as a whole
        // object.
        Json item = withValues["items"][i];
        ASSERT_TRUE(item.contains("current"));
        item.erase("current");
        EXPECT_EQ(item, descriptors["items"][i]) << "the descriptor fields stay as they are";
        EXPECT_FALSE(descriptors["items"][i].contains("current"));
    }
    const Json& cpu = withValues["items"][0];
    EXPECT_EQ(cpu["id"], "0x06030012");
    EXPECT_EQ(cpu["current"]["value"], 470);
    EXPECT_EQ(cpu["current"]["decoded"]["unit"], "°C");
}

TEST_F(KnobsCli, DumpReadsEveryItemInOneProcessAsGetDoes) {
    const Json dump = KnobsJson({"dump", "--json"});
    const Json list = KnobsJson({"list", "--no-values", "--json"});
    ASSERT_EQ(dump["items"].size(), list["items"].size());
    for (const char* id : {"0x06030012", "0x030D0012", "0x10080003"}) {
        const Json get = KnobsJson({"get", id, "--json"});
        const auto found = std::find_if(dump["items"].begin(), dump["items"].end(),
                                        [&](const Json& item) { return item["id"] == id; });
        ASSERT_NE(found, dump["items"].end()) << id;
        // Whole objects are compared, so a field added to the answer of get must appear in dump as
        // well. The three ids include a block item, 0x030D0012.
        EXPECT_EQ(*found, get) << id;
    }
    // One process: a value set earlier in the same board file is what dump reads.
    const std::string board = Path("b.json").string();
    // The set needs --save to reach the stored variable. The default board reads 0, Disabled, so
    // Auto (raw 1) below can only come from the saved file.
    ASSERT_EQ(Knobs({"set", "Fast Boot", "1", "--save", "--save-board", board}).exitCode, 0);
    const Outcome text = Knobs({"dump", "--board", board});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("10080003 Fast Boot: Auto (raw 1), ITEM_STATUS_OK (1)\n"),
              std::string::npos)
        << text.out;
}

TEST_F(KnobsCli, RatioWithoutSlotsReadsTheEightSlotsAndChangesNothing) {
    const std::string board = Path("r.json").string();
    // Slots 2 and 5 are moved away from their defaults, so the later read shows both that these
    // values were kept in the board file and that the other six slots were left alone.
    ASSERT_EQ(
        Knobs({"ratio", "performance", "2=50,5=60", "--apply", "--save-board", board}).exitCode, 0);
    const Json read = KnobsJson({"ratio", "performance", "--board", board, "--json"});
    ASSERT_EQ(read["slots"].size(), 8u);
    const uint32_t minimum = read["ratioItem"]["minimum"];
    for (const Json& slot : read["slots"]) {
        EXPECT_EQ(slot["ratio"].get<uint32_t>(), slot["index"].get<uint32_t>() + minimum);
    }
    // The default board holds 56 56 55 55 55 55 55 55 in MSR 0x1AD.
    const std::vector<uint32_t> expected = {56, 56, 50, 55, 55, 60, 55, 55};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(read["slots"][i]["ratio"], expected[i]) << "slot " << i;
    }
    // Only the first and last slot lines are looked for, without fixing their ratios.
    const Outcome text = Knobs({"ratio", "efficient", "--save-board", Path("e.json").string()});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("  slot 0: x"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  slot 7: x"), std::string::npos) << text.out;
    // With no slots named there is nothing to apply, so --apply is refused as a usage error.
    EXPECT_EQ(Knobs({"ratio", "performance", "--apply"}).exitCode, 2);
}

TEST_F(KnobsCli, VersionAndGlobalOptionsInEverySubcommandsHelp) {
    const Outcome version = Knobs({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "knobs 1.0.0\n");
    for (const char* command : {"list", "dump", "get", "set", "ratio", "watch"}) {
        const Outcome help = Knobs({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command;
        for (const char* option :
             {"--board", "--save-board", "--trace", "--mailbox-log", "--json"}) {
            // The match is a plain substring search, yet "--save-board" cannot stand in for
            // "--board", as it has a single hyphen before "board".
            EXPECT_NE(help.out.find(option), std::string::npos) << command << " " << option;
        }
    }
}

}  // namespace
}  // namespace knobs_cli
