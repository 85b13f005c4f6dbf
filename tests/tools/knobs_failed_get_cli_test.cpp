// A get that answers a failure status read nothing: knobs shows no value for it, in text and
// JSON, where it used to decode the raw 0 as if it had been read.
#include "tests/tools/knobs_cli_fixture.h"

namespace knobs_cli {
namespace {

bool Succeeded(const Json& answer) {
    const std::string name = answer["status"]["name"].is_null() ? "" : answer["status"]["name"];
    return name == "ITEM_STATUS_OK" || name == "ITEM_STATUS_DEFAULT";
}

// On the board without an RSDP the firmware variables and the fan controller cannot be
// reached; each row's raw 0 would decode to a label or a number.
TEST_F(KnobsCli, AFailedGetShowsNoValue) {
    struct Case {
        const char* id;
        const char* line;
        const char* status;
    };
    const Case cases[] = {
        {"0x10080003", "10080003 Fast Boot: no value, ITEM_STATUS_FAILED (0)\n",
         "ITEM_STATUS_FAILED"},
        {"0x0E080020", "0E080020 CPU Load-line Calibration: no value, ITEM_STATUS_INVALID (-1)\n",
         "ITEM_STATUS_INVALID"},
        {"0x04060022", "04060022 SIO Fan Source: no value, ITEM_STATUS_NOT_SUPPORTED (2)\n",
         "ITEM_STATUS_NOT_SUPPORTED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Outcome text = Knobs({"--board", "@no-rsdp", "get", c.id});
        EXPECT_EQ(text.exitCode, 1) << text.err;
        EXPECT_EQ(text.out, c.line);

        const Json json = KnobsJson({"--board", "@no-rsdp", "get", c.id, "--json"}, 1);
        EXPECT_EQ(json["status"]["name"], c.status);
        EXPECT_TRUE(json["value"].is_null()) << json.dump();
        EXPECT_TRUE(json["valueHex"].is_null()) << json.dump();
        EXPECT_TRUE(json["decoded"].is_null()) << json.dump();
        EXPECT_FALSE(json.contains("words")) << json.dump();
        EXPECT_FALSE(json.contains("entries")) << json.dump();
    }

    // A failed set still shows the value it sent.
    const Json set = KnobsJson({"set", "Item flag", "5", "--save", "--json"}, 1);
    EXPECT_EQ(set["status"]["name"], "ITEM_STATUS_NOT_SUPPORTED");
    EXPECT_EQ(set["value"], 5);
    EXPECT_EQ(set["decoded"]["text"], "5");
    EXPECT_EQ(
        Knobs({"set", "Item flag", "5", "--save"}).out.rfind("00060001 Item flag: set 5, ", 0), 0u);

    // The same item read on a board that answers it keeps its decoded value.
    const Json ok = KnobsJson({"get", "0x10080003", "--json"});
    EXPECT_TRUE(Succeeded(ok)) << ok.dump();
    EXPECT_EQ(ok["value"], 0);
    EXPECT_EQ(ok["decoded"]["text"], "Disabled");
}

// dump reads every item in one process: each failed answer carries no value, each good one
// its value, and the text lines say the same.
TEST_F(KnobsCli, DumpShowsNoValueForEachFailedGet) {
    const Json dump = KnobsJson({"--board", "@no-rsdp", "dump", "--json"});
    ASSERT_TRUE(dump.contains("items")) << dump.dump();
    size_t failed = 0;
    for (const Json& item : dump["items"]) {
        SCOPED_TRACE(item["id"].get<std::string>());
        if (Succeeded(item)) {
            EXPECT_TRUE(item["value"].is_number()) << item.dump();
        } else {
            ++failed;
            EXPECT_TRUE(item["value"].is_null()) << item.dump();
            EXPECT_TRUE(item["decoded"].is_null()) << item.dump();
        }
    }
    EXPECT_GT(failed, 0u) << "the board is meant to make some gets fail";

    const Outcome text = Knobs({"--board", "@no-rsdp", "dump"});
    size_t noValue = 0;
    for (const std::string& line : Lines(text.out)) {
        noValue += line.find(": no value, ITEM_STATUS_") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(noValue, failed) << text.out;
}

// A voltage input at the end of its scale on a live chip is a reading (that much or more), shown
// and flagged as such by get, list and watch; on a dead chip the same input has no value.
TEST_F(KnobsCli, AFullScaleVoltageIsShownAsAtLeastItsValue) {
    struct Case {
        const char* what;
        const char* board;
        const char* id;
        const char* name;
        int exitCode;
        const char* shown;         // the value as get and list show it
        const char* watchReading;  // the watch table's reading column
        bool fullScale;
    };
    const Case cases[] = {
        {"core at full scale", R"({"cooling": {"window": {"0x00": "0xFF"}}})", "0x06020011",
         "CPU Core Voltage", 0, "≥ 2.264 V (full scale) (raw 2264)", "≥ 2.264", true},
        {"+12V at full scale", R"({"cooling": {"window": {"0x04": "0xFF"}}})", "0x06020080", "+12V",
         0, "≥ 24.480 V (full scale) (raw 24480)", "≥ 24.480", true},
        {"core one count below", R"({"cooling": {"window": {"0x00": "0xFE"}}})", "0x06020011",
         "CPU Core Voltage", 0, "2.256 V (raw 2256)", "2.256", false},
        {"core on a dead chip", R"({"cooling": {"hwMonitorDead": true}})", "0x06020011",
         "CPU Core Voltage", 1, "no value", "absent", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string board = Path("board.json").string();
        std::ofstream(board) << c.board;
        const std::string status =
            c.exitCode == 0 ? "ITEM_STATUS_OK (1)" : "ITEM_STATUS_FAILED (0)";
        const Outcome get = Knobs({"--board", board, "get", c.id});
        EXPECT_EQ(get.exitCode, c.exitCode) << get.err;
        EXPECT_EQ(get.out,
                  std::string(c.id + 2) + " " + c.name + ": " + c.shown + ", " + status + "\n");

        const Json json = KnobsJson({"--board", board, "get", c.id, "--json"}, c.exitCode);
        if (c.exitCode == 0) {
            EXPECT_EQ(json["decoded"]["fullScale"], c.fullScale) << json.dump();
        } else {
            EXPECT_TRUE(json["decoded"].is_null()) << json.dump();
        }

        if (c.exitCode == 0) {
            const std::string listed =
                Knobs({"--board", board, "list", "--group", "monitoring"}).out;
            EXPECT_NE(listed.find(std::string(" voltage      ") + c.shown + "\n"),
                      std::string::npos)
                << listed;
        }

        const Outcome watch = Knobs({"--board", board, "watch", "--count", "1", "--board-time"});
        EXPECT_EQ(watch.exitCode, 0) << watch.err;
        std::string row;
        for (const std::string& line : Lines(watch.out)) {
            if (line.rfind(std::string(c.name) + " ", 0) == 0) {
                row = line;
            }
        }
        EXPECT_NE(row.find(std::string(" ") + c.watchReading + " V "), std::string::npos) << row;
        EXPECT_EQ(row.find("(full scale)") != std::string::npos, c.fullScale) << row;

        const Json doc =
            KnobsJson({"--board", board, "watch", "--count", "1", "--json", "--board-time"});
        for (const Json& sensor : doc["refreshes"][0]["sensors"]) {
            EXPECT_EQ(sensor["fullScale"], sensor["id"] == c.id && c.fullScale) << sensor.dump();
        }
    }
}

}  // namespace
}  // namespace knobs_cli
