// The built knobs program end to end: each case runs it as a child process, which installs
// the default or a given board and loads the real plug-in library.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "knobs_cli_fixture.h"
#include "tools/items/item_readings.h"

namespace {

using namespace knobs_cli;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Each test runs knobs through the fixture and checks what a user or script would see: exit code,
// text or JSON on standard output, and messages on standard error. Every run is a new process, so
// state passes from one command to the next only through a file written with --save-board and read
// back with --board. The tests cover listing, reading, setting, refusals, the watch command and
// the safe replacement of board files. The expected readings, ids and texts are tied to the
// default board and the plug-in's catalogue, so a change there needs a change here.
const std::vector<std::string> kMetaIds = {"0x000600A0", "0x00060001", "0x00060008",
                                           "0x00060009", "0x00070005", "0x0006000C"};

TEST_F(KnobsCli, ListShowsTheMetaItemsFirstThenTheBootAndLightingItems) {
    const Outcome run = Knobs({"list", "--no-values"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> headLines;
    for (const auto& line : Lines(run.out)) {
        // An item's first line starts at the margin and its details are indented, so this keeps
        // one line per item.
        if (!line.empty() && line[0] != ' ') {
            headLines.push_back(line);
        }
    }
    ASSERT_GE(headLines.size(), kMetaIds.size());
    for (size_t i = 0; i < kMetaIds.size(); ++i) {
        // The text list prints ids without 0x: "0x000600A0" is compared as "000600A0" with the
        // first eight characters of the line.
        EXPECT_EQ(headLines[i].substr(0, 8), kMetaIds[i].substr(2)) << headLines[i];
    }
    EXPECT_NE(run.out.find("10080003  Fast Boot"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("options: 0 Disabled, 1 Auto"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("00070005  New CPU Installed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("range: 0 … 1 step 1"), std::string::npos) << run.out;
}

TEST_F(KnobsCli, ListJsonHoldsEveryItemDecoded) {
    const Json json = KnobsJson({"list", "--json"});
    const Json& items = json["items"];
    ASSERT_GE(items.size(), kMetaIds.size());
    for (size_t i = 0; i < kMetaIds.size(); ++i) {
        EXPECT_EQ(items[i]["id"], kMetaIds[i]);
        // The whole array is compared, so a second flag on one of these items fails as well.
        EXPECT_EQ(items[i]["flags"]["names"], Json::array({"HIDDEN"})) << items[i].dump();
    }
    // An item without a name is null in the JSON, not an empty string.
    EXPECT_TRUE(items[0]["name"].is_null());
    EXPECT_EQ(items[1]["name"], "Item flag");

    std::vector<std::string> ids;
    const Json* fastBoot = nullptr;
    for (const Json& item : items) {
        ids.push_back(item["id"]);
        // The id appears twice, as text and as a number, and the two must agree for each item.
        EXPECT_EQ(item["id"], HexId(item["idNumber"].get<uint32_t>()));
        if (item["name"] == "Fast Boot") {
            // The pointer leads into json, which lives to the end of the test and is not changed,
            // so it stays valid after the loop.
            fastBoot = &item;
        }
    }
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // Sorting brought equal ids side by side, so one adjacent pair is enough to show a repeat.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "ids repeat";
    EXPECT_NE(std::find(ids.begin(), ids.end(), "0x100600A0"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "0x13060040"), ids.end());

    ASSERT_NE(fastBoot, nullptr);
    EXPECT_EQ((*fastBoot)["id"], "0x10080003");
    EXPECT_EQ((*fastBoot)["kind"]["name"], "options");
    EXPECT_EQ((*fastBoot)["count"], 2);
    EXPECT_EQ((*fastBoot)["options"][1]["label"], "Auto");
    EXPECT_TRUE((*fastBoot)["range"].is_null());
}

TEST_F(KnobsCli, GetAnswersTheItemFlagByIdOrName) {
    // Bare digits are read as a hex id too: taken as decimal, 00060001 would be 60001, or 0xEA61,
    // a different id.
    for (const char* item : {"0x00060001", "00060001", "Item flag"}) {
        const Json json = KnobsJson({"get", item, "--json"});
        EXPECT_EQ(json["id"], "0x00060001") << item;
        EXPECT_EQ(json["value"], 64) << item;
        EXPECT_EQ(json["status"]["number"], 1) << item;
        EXPECT_EQ(json["status"]["name"], "ITEM_STATUS_OK") << item;
    }
    const Outcome text = Knobs({"get", "0x00060001"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out, "00060001 Item flag: 64, ITEM_STATUS_OK (1)\n");
}

// The default board draws 65 W; the first reading takes its second on the board clock.
TEST_F(KnobsCli, PackagePowerShowsWattsInListAndGet) {
    const Json json = KnobsJson({"get", "PPT Value[W]", "--json"});
    EXPECT_EQ(json["id"], "0x0B060082");
    // The raw value counts tenths of a watt, so 650 is decoded as 65.0.
    EXPECT_EQ(json["value"], 650);
    EXPECT_EQ(json["decoded"]["text"], "65.0");
    EXPECT_EQ(json["decoded"]["unit"], "W");
    EXPECT_EQ(Knobs({"get", "PPT Value[W]"}).out,
              "0B060082 PPT Value[W]: 65.0 W (raw 650), ITEM_STATUS_OK (1)\n");
    const Json list = KnobsJson({"list", "--json"});
    const Json* row = nullptr;
    for (const Json& item : list["items"]) {
        row = item["id"] == "0x0B060082" ? &item : row;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)["defaultDecoded"]["text"], "0.0");
    EXPECT_EQ((*row)["defaultDecoded"]["unit"], "W");
}

// The tool's table of readings matches the catalogue: every sensor of the monitoring group is
// in it under its own name, and every row names an item the plug-in registers.
TEST_F(KnobsCli, ReadingsTableMatchesTheCatalogue) {
    // The sensors are worked out twice, from the plug-in's list and from the tool's own table, and
    // then compared as sets. Names are collected for every listed item, because table rows outside
    // the monitoring group are checked by name as well.
    const Json list = KnobsJson({"list", "--json"});
    std::set<uint32_t> catalogueSensors;
    std::map<uint32_t, std::string> names;
    for (const Json& item : list["items"]) {
        const uint32_t id = item["idNumber"];
        names[id] = item["name"].is_null() ? "" : item["name"].get<std::string>();
        const bool readOnly = (item["flags"]["number"].get<uint32_t>() & 0x20000000u) != 0;
        // The top byte of an id is its group: 0x06030012 >> 24 is 0x06. Items of the group without
        // the read-only bit are settings and are left out.
        if (id >> 24 == 0x06 && readOnly) {
            catalogueSensors.insert(id);
        }
    }
    std::set<uint32_t> tableSensors;
    for (const knobs::ReadingRow& row : knobs::ReadingRows()) {
        // This has to come before names[row.id], which would add an empty entry for an unknown id
        // and hide that it is missing.
        ASSERT_TRUE(names.count(row.id)) << std::hex << row.id << " is not registered";
        EXPECT_EQ(names[row.id], row.name) << std::hex << row.id;
        if (row.id >> 24 == 0x06) {
            tableSensors.insert(row.id);
        }
    }
    // Comparing whole sets catches both mistakes: a sensor that the table lacks, and a row of this
    // group that is not a read-only item.
    EXPECT_EQ(catalogueSensors, tableSensors);
    // The fixed count keeps two empty sets from passing as equal. A new sensor in the group
    // changes it, and the watch test's count of 13 along with it.
    EXPECT_EQ(catalogueSensors.size(), 12u);
}

TEST_F(KnobsCli, SensorsShowTheirReadingInGetAndList) {
    EXPECT_EQ(Knobs({"get", "0x06030012"}).out,
              "06030012 CPU: 47.0 °C (raw 470), ITEM_STATUS_OK (1)\n");
    const Json json = KnobsJson({"get", "+12V", "--json"});
    EXPECT_EQ(json["decoded"]["unit"], "V");
    // Voltages are raw millivolts, so 12000 would decode to 12.0. The small tolerance allows for
    // rounding in the division.
    EXPECT_NEAR(json["decoded"]["number"].get<double>(), json["value"].get<int>() / 1000.0, 1e-9);
    const Outcome list = Knobs({"list", "--no-values"});
    EXPECT_NE(list.out.find("default 100.0 °C (raw 1000)"), std::string::npos) << list.out;
}

// The first three cases spell the same value in different ways and must persist; the last two
// leave out --save and must not, with or without --apply.
TEST_F(KnobsCli, FastBootPersistsThroughTheSavedBoardOnlyWithSave) {
    const struct {
        std::vector<std::string> setFlags;
        std::string value;
        int expected;
    } cases[] = {
        {{"--save"}, "1", 1}, {{"--save"}, "Auto", 1}, {{"--save", "--apply"}, "0x1", 1},
        {{}, "1", 0},         {{"--apply"}, "1", 0},
    };
    for (const auto& c : cases) {
        const std::string board = Path("b.json").string();
        // The cases share one file name. Without this, a board left by the case before would
        // satisfy the check that this run wrote one.
        fs::remove(board);
        std::vector<std::string> set = {"set", "Fast Boot", c.value};
        set.insert(set.end(), c.setFlags.begin(), c.setFlags.end());
        set.insert(set.end(), {"--save-board", board, "--json"});
        const Json answer = KnobsJson(set);
        EXPECT_EQ(answer["status"]["name"], "ITEM_STATUS_OK") << answer.dump();
        // The set answers with the value it was given in all five cases, so only the second run
        // below tells whether it was stored.
        EXPECT_EQ(answer["value"], 1);
        ASSERT_TRUE(fs::exists(board));

        // A new process loads the saved board, so nothing but the file can carry the value over.
        const Json got = KnobsJson({"get", "Fast Boot", "--board", board, "--json"});
        EXPECT_EQ(got["value"], c.expected) << c.value << " " << c.setFlags.size();
        EXPECT_EQ(got["decoded"]["label"], c.expected ? "Auto" : "Disabled");
        // A value that was not saved reads as 0, "Disabled", and the status is 33 instead of 1;
        // the get still exits with 0.
        EXPECT_EQ(got["status"]["number"], c.expected ? 1 : 33) << got.dump();
    }
}

TEST_F(KnobsCli, SavedBoardsChainAndTheMailboxLogShowsTheSetRequest) {
    const std::string first = Path("first.json").string();
    const std::string second = Path("second.json").string();
    const Outcome set =
        Knobs({"set", "Fast Boot", "1", "--save", "--save-board", first, "--mailbox-log"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    // The answer is compared whole, including the line about its effect, so any change of wording
    // shows up here. The mailbox log goes to standard error and must not mix with it.
    EXPECT_EQ(set.out,
              "10080003 Fast Boot: set Auto (raw 1), operation ITEM_OPERATION_SAVE, "
              "ITEM_STATUS_OK (1)\n  effect: saved for the next boot; reads back Auto (raw 1)\n");
    EXPECT_NE(set.err.find("command 0x80000007 \"Setup\""), std::string::npos) << set.err;
    EXPECT_NE(set.err.find("offset 2 size 1 data 0x1"), std::string::npos) << set.err;

    EXPECT_EQ(Knobs({"set", "0x10080003", "0", "--save", "--board", first, "--save-board", second})
                  .exitCode,
              0);
    // The second set started from first.json but saved elsewhere, so the first file must still
    // hold 1 while the second holds 0. The board given with --board is only read.
    EXPECT_EQ(KnobsJson({"get", "Fast Boot", "--board", first, "--json"})["value"], 1);
    EXPECT_EQ(KnobsJson({"get", "Fast Boot", "--board", second, "--json"})["value"], 0);
}

TEST_F(KnobsCli, AnItemFailureStatusExitsWithOne) {
    // A refusal by the item is not a refused command: the JSON is still a normal answer with the
    // item's status, and only the exit code of 1 marks the failure.
    const Json json = KnobsJson({"set", "Item flag", "5", "--save", "--json"}, 1);
    EXPECT_EQ(json["status"]["number"], 2);
    EXPECT_EQ(json["status"]["name"], "ITEM_STATUS_NOT_SUPPORTED");
    const Outcome text = Knobs({"set", "0x00060001", "5"});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("ITEM_STATUS_NOT_SUPPORTED (2)"), std::string::npos) << text.out;
}

// Each refused command: its exit code, one line on stderr (or the JSON error alone on
// stdout with --json), and no board file written.
TEST_F(KnobsCli, RefusedCommandsWriteNothing) {
    std::ofstream(Path("broken.json")) << "{ \"variables\": [";
    // One path serves all the rows. No row may create it, so a file found there comes from the
    // command just run.
    const std::string saved = Path("saved.json").string();
    // Code 2 is for a command line that is wrong in itself, code 3 for an item or board file that
    // cannot be found or read. Numbers are tried just past their range: 0x100000000 does not fit
    // 32 bits and 256 does not fit a byte. Labels are matched by case, so "auto" is refused where
    // "Auto" would be taken. An unknown item comes before a block's form: "No Such Item" with
    // valid pairs gives 3.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* mentions;
    } cases[] = {
        {{"get", "No Such Item"}, 3, "No Such Item"},
        {{"get", "0x12345678"}, 3, "0x12345678"},
        {{"set", "No Such Item", "1"}, 3, "No Such Item"},
        {{"set", "Fast Boot", "1x", "--save"}, 2, "1x"},
        {{"set", "Fast Boot", "auto", "--save"}, 2, "auto"},
        {{"set", "Fast Boot", "0x100000000", "--save"}, 2, "0x100000000"},
        {{"get", "Fast Boot", "--board", Path("broken.json").string()}, 3, "broken.json"},
        {{"list", "--board", Path("missing.json").string()}, 3, "missing.json"},
        {{}, 2, ""},
        {{"frobnicate"}, 2, "frobnicate"},
        {{"get"}, 2, "ITEM"},
        {{"set", "Fast Boot"}, 2, "VALUE"},
        {{"list", "--bogus"}, 2, "--bogus"},
        {{"get", "Fast Boot", "--save"}, 2, "--save"},
        // blocks: malformed, in the wrong place, or given twice
        {{"set", "Global Core SVID Voltage", "--pairs", "0=1049,2"}, 2, "\"2\""},
        {{"set", "Global Core SVID Voltage", "--pairs", "0xFFFFFFFF=0"}, 2, "end mark"},
        {{"set", "Global Core SVID Voltage", "--words", "1,,2"}, 2, "--words"},
        {{"set", "Global Core SVID Voltage", "--bytes", "1,256"}, 2, "256"},
        {{"set", "Global Core SVID Voltage", "--bytes", ""}, 2, "byte"},
        {{"set", "Global Core SVID Voltage", "--pairs", "0=1", "--words", "1"}, 2, "--words"},
        {{"set", "Global Core SVID Voltage", "1", "--pairs", "0=1"}, 2, "VALUE"},
        {{"set", "Global Core SVID Voltage", "949"}, 2, "--pairs"},
        {{"set", "Fast Boot", "--words", "1", "--save"}, 2, "0x10080003"},
        {{"set", "No Such Item", "--pairs", "0=1"}, 3, "No Such Item"},
        // ratio: slots, ratios, core types, operations
        {{"ratio", "performance", "8=50", "--apply"}, 2, "8=50"},
        {{"ratio", "performance", "2=0", "--apply"}, 2, "2=0"},
        {{"ratio", "performance", "2=50,2=51", "--apply"}, 2, "slot 2"},
        {{"ratio", "performance", "2=50"}, 2, "--apply"},
        {{"ratio", "graphics", "2=50", "--apply"}, 2, "graphics"},
        {{"ratio", "performance", "2=20", "--apply"}, 2, "below"},
        {{"ratio", "performance", "--save"}, 2, "SLOT=RATIO"},
        {{"list", "--group", "0x100"}, 2, "0x100"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Each row also asks for a saved board, so a command that wrongly got as far as saving
        // would leave a file behind.
        args.insert(args.end(), {"--save-board", saved});
        const std::string shown = ::testing::PrintToString(c.args);

        const Outcome text = Knobs(args);
        EXPECT_EQ(text.exitCode, c.code) << shown;
        EXPECT_EQ(text.out, "") << shown;
        const auto lines = Lines(text.err);
        // Exactly one line is required, and the check has to stop the test, because lines[0] is
        // read next.
        ASSERT_EQ(lines.size(), 1u) << shown << "\n" << text.err;
        EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << shown << ": " << lines[0];
        EXPECT_FALSE(fs::exists(saved)) << shown;

        // The same command runs again with --json, where the error moves to standard output and
        // standard error must stay empty. The code inside the document has to match the exit code.
        args.push_back("--json");
        const Outcome json = Knobs(args);
        EXPECT_EQ(json.exitCode, c.code) << shown;
        EXPECT_EQ(json.err, "") << shown;
        ASSERT_TRUE(Json::accept(json.out)) << shown << "\n" << json.out;
        const Json error = Json::parse(json.out);
        EXPECT_EQ(error["error"]["code"], c.code) << shown;
        EXPECT_TRUE(error["error"]["message"].is_string()) << shown;
        EXPECT_FALSE(fs::exists(saved)) << shown;
    }
}

TEST_F(KnobsCli, KnobsPluginNamesTheLibraryToLoad) {
    // The fixture drops any KNOBS_PLUGIN of this process and then adds the one given here, so the
    // caller's own setting cannot interfere.
    const Outcome missing = Knobs({"list"}, {"KNOBS_PLUGIN=" + Path("nowhere.so").string()});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.out, "");
    ASSERT_EQ(Lines(missing.err).size(), 1u) << missing.err;
    EXPECT_NE(missing.err.find("nowhere.so"), std::string::npos) << missing.err;

    // Naming the library next to the program must give the same answer as a run without the
    // variable; it shows that a valid path is accepted, not just that a wrong one is refused.
    const fs::path beside = fs::path(KNOBS_BINARY).parent_path() / "boardknobs32.so";
    const Outcome named = Knobs({"get", "0x00060001"}, {"KNOBS_PLUGIN=" + beside.string()});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(named.out, "00060001 Item flag: 64, ITEM_STATUS_OK (1)\n");
}

TEST_F(KnobsCli, TraceLinesGoToStderrOnlyWhenAsked) {
    const Outcome quiet = Knobs({"get", "Fast Boot"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
    const Outcome traced = Knobs({"--trace", "get", "Fast Boot", "--json"});
    EXPECT_EQ(traced.exitCode, 0);
    // The plug-in traces while it builds and registers its items, so the ids show up.
    EXPECT_NE(traced.err.find("10080003"), std::string::npos) << traced.err;
    // Tracing must not reach standard output, or a script that reads the JSON would break as soon
    // as --trace is added.
    EXPECT_TRUE(Json::accept(traced.out)) << traced.out;
}

// The sensors as a table, line by line when not on a terminal, on the board's clock.
TEST_F(KnobsCli, WatchPrintsCountRefreshesOnTheBoardClock) {
    const Outcome text = Knobs({"watch", "--count", "3", "--interval", "2000", "--board-time"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    size_t tables = 0;
    // Each table carries the words "board time" once, so counting them counts the refreshes. The
    // search goes on one character after each hit.
    for (size_t at = text.out.find("board time"); at != std::string::npos;
         at = text.out.find("board time", at + 1)) {
        ++tables;
    }
    EXPECT_EQ(tables, 3u) << text.out;
    EXPECT_NE(text.out.find("°C"), std::string::npos);
    EXPECT_NE(text.out.find(" rpm "), std::string::npos);
    // Escape and [ begin a terminal control sequence, which would be clutter in a file or pipe.
    EXPECT_EQ(text.out.find("\x1b["), std::string::npos) << "no redraw outside a terminal";

    const Json doc =
        KnobsJson({"watch", "--count", "3", "--interval", "2000", "--json", "--board-time"});
    ASSERT_EQ(doc["refreshes"].size(), 3u);
    auto at = [&](size_t i) { return doc["refreshes"][i]["timeMs"].get<int64_t>(); };
    // The first package-power reading waits one second of board time; later ones do not.
    EXPECT_EQ(at(1) - at(0), 3000);
    EXPECT_EQ(at(2) - at(1), 2000);
    const Json& sensors = doc["refreshes"][0]["sensors"];
    // These are the twelve sensors of the monitoring group with the package power after them, at
    // index 12.
    ASSERT_EQ(sensors.size(), 13u);
    EXPECT_EQ(sensors[0]["name"], "CPU");
    // The package power beside the sensors: the default board's load model draws 65 W.
    const Json& power = doc["refreshes"][1]["sensors"][12];
    EXPECT_EQ(power["name"], "PPT Value[W]");
    EXPECT_EQ(power["unit"], "W");
    EXPECT_EQ(power["value"], 650);
    for (const Json& s : sensors) {
        EXPECT_EQ(s["status"], 1) << s.dump();
        EXPECT_FALSE(s["outside"].get<bool>())
            << "the default board reads inside its limits " << s.dump();
    }
    const Json refused = KnobsJson({"watch", "--json"}, 2);
    EXPECT_TRUE(refused.contains("error")) << "an endless watch has no single document";
}

// Away from a terminal the interval passes in real time too, so a watch into a file samples at
// its pace; --board-time leaves real time out.
TEST_F(KnobsCli, WatchWaitsInRealTimeUnlessToldBoardTimeOnly) {
    // Returns the run together with its real duration. That includes starting the program and
    // loading the plug-in, so a lower limit can be exact but an upper one has to be generous.
    const auto timed = [&](const std::vector<std::string>& args) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome run = Knobs(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return std::pair{run, std::chrono::steady_clock::now() - start};
    };
    const auto [paced, pacedTime] = timed({"watch", "--count", "3", "--interval", "300", "--csv"});
    // One header line and three refreshes.
    EXPECT_EQ(Lines(paced.out).size(), 4u) << paced.out;
    // Three refreshes have two waits between them, and 2 * 300 ms is 600 ms.
    EXPECT_GE(pacedTime, std::chrono::milliseconds(600)) << "two intervals of 300 ms";
    // An hour between refreshes on the board clock alone: done long before the hour is up.
    const auto [boardOnly, boardTime] =
        timed({"watch", "--count", "2", "--interval", "3600000", "--csv", "--board-time"});
    const auto lines = Lines(boardOnly.out);
    ASSERT_EQ(lines.size(), 3u) << boardOnly.out;
    // stoll reads the digits at the start of the line and stops at the first comma, which leaves
    // the board time column.
    EXPECT_GE(std::stoll(lines[2]) - std::stoll(lines[1]), 3600000);
    // A minute is far more than the run needs and far less than the hour it would take if the
    // interval passed in real time.
    EXPECT_LT(boardTime, std::chrono::seconds(60));
}

// CSV: a header naming each sensor with its unit, then one line per refresh; a sensor that
// could not be read is an empty field and is shown as absent in the table, never as an alarm.
TEST_F(KnobsCli, WatchCsvAndAbsentSensors) {
    const Outcome csv =
        Knobs({"watch", "--count", "3", "--interval", "1000", "--csv", "--board-time"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const auto lines = Lines(csv.out);
    ASSERT_EQ(lines.size(), 4u) << csv.out;
    // rfind with position 0 can only match at the start of the line, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("board_time_ms,host_time,CPU [°C],", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(",CPU Fan [rpm],"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(",47.0,"), std::string::npos) << lines[1];
    const auto fields = [](const std::string& line) {
        // This counts commas, one fewer than the fields. Comparing two lines still works, since
        // both are short by one, as long as no field contains a comma.
        return size_t(std::count(line.begin(), line.end(), ','));
    };
    EXPECT_EQ(fields(lines[1]), fields(lines[0]));
    // The first package-power reading waits a second of board time; later ones do not.
    EXPECT_EQ(std::stoll(lines[3]) - std::stoll(lines[2]), 1000) << "board time apart";

    // The firmware keeps the global lock: the fan speeds cannot be read.
    const std::string board = Path("lock-held.json").string();
    std::ofstream(board) << R"({"acpi": {"globalLockWord": 2}})";
    const Outcome held = Knobs({"--board", board, "watch", "--count", "1", "--board-time"});
    // A sensor that cannot be read does not fail the watch: the exit code stays 0 and only that
    // row changes.
    ASSERT_EQ(held.exitCode, 0) << held.err;
    bool fanLine = false;
    for (const auto& line : Lines(held.out)) {
        if (line.rfind("CPU Fan ", 0) == 0) {
            // Without this flag the test would pass if the fan row were missing altogether.
            fanLine = true;
            EXPECT_NE(line.find("absent"), std::string::npos) << line;
            EXPECT_EQ(line.find('!'), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(fanLine) << held.out;
    const Outcome heldCsv =
        Knobs({"--board", board, "watch", "--count", "1", "--csv", "--board-time"});
    const auto heldLines = Lines(heldCsv.out);
    ASSERT_EQ(heldLines.size(), 2u) << heldCsv.out;
    EXPECT_NE(heldLines[1].find(",47.0,"), std::string::npos) << "temperatures need no lock";
    // Two commas in a row are an empty field, so the columns after it stay under their headers.
    EXPECT_NE(heldLines[1].find(",,"), std::string::npos) << heldLines[1];
}

// A board file that cannot be written whole is not written at all: under a file-size limit the
// old file stays as it was and readable.
TEST_F(KnobsCli, BoardFilesAreReplacedWholeOrNotAtAll) {
    const std::string board = Path("board.json").string();
    ASSERT_EQ(Knobs({"get", "Fast Boot", "--save-board", board}).exitCode, 0);
    std::stringstream before;
    before << std::ifstream(board).rdbuf();
    // The limit below is 8 * 512 = 4096 bytes. A board file no bigger than that could be written
    // whole, and the test would prove nothing.
    ASSERT_GT(before.str().size(), 4096u);
    // The shell's file-size limit counts 512-byte blocks: 8 stops any write beyond 4 KiB.
    const Outcome limited = testsupport::RunProgram(
        Path(""),
        {"/bin/sh", "-c", "ulimit -f 8; exec \"$0\" \"$@\"", KNOBS_BINARY, "--board", board, "set",
         "Fast Boot", "1", "--save", "--save-board", board},
        {"VBOARD_TRACE=", "KNOBS_PLUGIN="});
    // The shell takes the first word after the script as $0 and the rest as $@, and exec puts
    // knobs in its own place, so the limit and the exit code are those of knobs. A death by signal
    // gives 128 or more and a reported write error another nonzero code; either will do here.
    EXPECT_NE(limited.exitCode, 0) << limited.out << limited.err;
    std::stringstream after;
    after << std::ifstream(board).rdbuf();
    EXPECT_EQ(after.str(), before.str());
    // Equal bytes show that the file was not touched; this shows that it also still loads.
    EXPECT_EQ(Knobs({"--board", board, "get", "Fast Boot"}).exitCode, 0);
    // A killed write leaves its temporary file; the next save replaces the board and takes it.
    ASSERT_EQ(Knobs({"--board", board, "get", "Fast Boot", "--save-board", board}).exitCode, 0);
    // The temporary file sits beside the board under its name with .tmp added. A successful save
    // must not leave one, not even one from the killed run.
    EXPECT_FALSE(fs::exists(board + ".tmp"));
}

// Mistyped names and values get an answer a user can act on; nothing is set.
TEST_F(KnobsCli, MistakesNameWhatWasMeant) {
    // The first two rows differ from the real name by case and by one letter: a near match is only
    // suggested, never used. A name that resembles nothing gets a pointer to knobs list instead.
    // For values the hint depends on the item: "Fast Boot" has labels to offer, "Item flag" takes
    // only numbers.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {{"get", "fast boot"}, 3, "did you mean \"Fast Boot\" (0x10080003)?"},
        {{"get", "Fast Bot"}, 3, "did you mean \"Fast Boot\" (0x10080003)?"},
        {{"get", "no such thing at all"}, 3, "no item \"no such thing at all\" (knobs list"},
        {{"set", "Fast Boot", "Auot"}, 2, "give one of its labels \"Disabled\", \"Auto\" or"},
        {{"set", "Item flag", "six"}, 2, "give a decimal or 0x-hex integer"},
    };
    for (const auto& c : cases) {
        const Outcome run = Knobs(c.args);
        // An unknown name gives 3 and a bad value 2. Every row has at least two arguments, so
        // args[1] is there to print.
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[1];
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(KnobsCli, BlockSetsReachTheFanControllers) {
    const std::string board = Path("fan.json").string();
    const Json answer = KnobsJson(
        {"set", "SIO Fan Source", "--words", "1,45,2,50", "--save-board", board, "--json"});
    EXPECT_EQ(answer["status"]["name"], "ITEM_STATUS_OK") << answer.dump();
    // The saved file is read directly instead of through another get, so the test sees the
    // registers themselves and not the plug-in's view of them.
    const Json saved = Json::parse(std::ifstream(board));
    // The values 45 and 50 from the command line are saved as hex text, 0x2D and 0x32, each in a
    // register of its own.
    EXPECT_EQ(saved["cooling"]["hwm"]["0x0C"]["0x2F"], "0x2D");
    EXPECT_EQ(saved["cooling"]["hwm"]["0x0C"]["0x35"], "0x32");
    EXPECT_EQ(saved["cooling"]["hwm"]["0x01"]["0x00"], "0x0B");
    EXPECT_EQ(saved["cooling"]["hwm"]["0x08"]["0x00"], "0x0B");

    // The same file is read and then written over, so this set builds on the one before. The
    // answer is not kept, but KnobsJson itself fails the test on an exit code other than 0 or any
    // text on standard error.
    KnobsJson({"set", "AUX1 Fan Low Speed Control Switch", "--bytes", "0,1", "--board", board,
               "--save-board", board, "--json"});
    const Json mode =
        KnobsJson({"get", "AUX1 Fan Low Speed Control Switch", "--board", board, "--json"});
    EXPECT_EQ(mode["status"]["number"], 1);
    const Json after = Json::parse(std::ifstream(board));
    EXPECT_EQ(after["pads"]["0x08070011"]["input"], 1) << "PWM: the sense pad reads high";

    // 0x1FFFFFFFF needs 33 bits and 256 needs 9, one more than a word or a byte has. Both must be
    // refused with code 2 and not cut down to fit, which would send 0xFFFFFFFF or 0.
    KnobsJson({"set", "SIO Fan Source", "--words", "1,0x1FFFFFFFF", "--json"}, 2);
    KnobsJson({"set", "SIO Fan Source", "--bytes", "256", "--json"}, 2);
}

}  // namespace
