// knobs watch for scripts: readings as numbers in their unit, one JSON line per refresh, an
// alarm column per sensor, --fail-on-alarm by each sensor kind's own rule, hidden fans.
#include <fstream>
#include <map>

#include "knobs_cli_fixture.h"

namespace {

using namespace knobs_cli;

constexpr uint32_t kPptValueId = 0x0B060082;

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, ',')) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == ',') {
        fields.push_back("");
    }
    return fields;
}

const Json& Sensor(const Json& refresh, const std::string& name) {
    for (const Json& s : refresh["sensors"]) {
        if (s["name"] == name) {
            return s;
        }
    }
    ADD_FAILURE() << "no sensor " << name;
    static const Json none;
    return none;
}

TEST_F(KnobsCli, WatchJsonlWritesARefreshPerLineWithNumbersInTheirUnit) {
    const Outcome run =
        Knobs({"watch", "--count", "3", "--interval", "500", "--jsonl", "--board-time"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // The item's own number and the reading: 0.1 degC, rpm, mV; the package power in 0.1 W.
    const std::map<uint32_t, std::pair<std::string, double>> kinds = {
        {0x03, {"°C", 0.1}}, {0x04, {"rpm", 1.0}}, {0x02, {"V", 0.001}}};
    int64_t lastTime = -1;
    for (const std::string& line : lines) {
        ASSERT_TRUE(Json::accept(line)) << line;
        const Json refresh = Json::parse(line);
        EXPECT_GT(refresh["timeMs"].get<int64_t>(), lastTime);
        lastTime = refresh["timeMs"].get<int64_t>();
        ASSERT_EQ(refresh["sensors"].size(), 13u);
        for (const Json& s : refresh["sensors"]) {
            const uint32_t id = uint32_t(std::stoul(s["id"].get<std::string>(), nullptr, 16));
            ASSERT_TRUE(s["reading"].is_number()) << s.dump();
            EXPECT_FALSE(s["alarm"].get<bool>()) << s.dump();
            EXPECT_FALSE(s["hidden"].get<bool>()) << s.dump();
            if (id == kPptValueId) {
                EXPECT_EQ(s["unit"], "W");
                EXPECT_DOUBLE_EQ(s["reading"].get<double>(), s["value"].get<double>() / 10);
                EXPECT_TRUE(s["lowerLimit"].is_null() && s["upperLimit"].is_null()) << s.dump();
                continue;
            }
            const auto& [unit, perValue] = kinds.at(id >> 16 & 0xFF);
            EXPECT_EQ(s["unit"], unit) << s.dump();
            EXPECT_NEAR(s["reading"].get<double>(), s["value"].get<double>() * perValue, 1e-9)
                << s.dump();
            ASSERT_TRUE(s["lowerLimit"].is_number() && s["upperLimit"].is_number()) << s.dump();
        }
    }
    const Json first = Json::parse(lines[0]);
    EXPECT_EQ(Sensor(first, "CPU")["reading"].get<double>(), 47.0);
    EXPECT_EQ(Sensor(first, "CPU")["lowerLimit"].get<double>(), 35.0);
    EXPECT_EQ(Sensor(first, "+12V")["upperLimit"].get<double>(), 13.2);
    EXPECT_EQ(Sensor(first, "CPU Fan")["lowerLimit"].get<double>(), 200.0);

    // A fan that cannot be read (the firmware keeps the global lock) has no reading and no
    // alarm, even under --fail-on-alarm.
    const std::string held = Path("lock-held.json").string();
    std::ofstream(held) << R"({"acpi": {"globalLockWord": 2}})";
    const Outcome absent = Knobs(
        {"--board", held, "watch", "--count", "1", "--jsonl", "--board-time", "--fail-on-alarm"});
    ASSERT_EQ(absent.exitCode, 0) << absent.err;
    const Json fan = Sensor(Json::parse(absent.out), "CPU Fan");
    EXPECT_TRUE(fan["reading"].is_null()) << fan.dump();
    EXPECT_FALSE(fan["alarm"].get<bool>());
}

// Each row: a board profile and the alarm --fail-on-alarm stops at, if any. The CSV shows the
// same alarm in the sensor's alarm column, and the JSON whether the reading is beyond a limit.
TEST_F(KnobsCli, WatchAlarmsFollowEachSensorKindsRule) {
    const struct {
        const char* what;
        const char* profile;
        const char* sensor;  // the one alarm, or none
        bool outside;        // that sensor (else "CPU") reads beyond a limit
        const char* message;
    } cases[] = {
        {"default board", "{}", nullptr, false, ""},
        {"idle CPU below its 35.0 degC lower limit", R"({"cooling": {"window": {"0x71": "0x1E"}}})",
         nullptr, true, ""},
        {"hot motherboard", R"({"cooling": {"window": {"0x10": "0x5F"}}})", "Motherboard", true,
         "Motherboard 95.0 °C above its upper limit 90.0 °C"},
        {"CPU fan stopped", R"({"cooling": {"fans": {"cpu": {"present": false}}}})", "CPU Fan",
         true, "CPU Fan 0 rpm below its lower limit 200 rpm"},
        {"+12 V low", R"({"cooling": {"window": {"0x04": "0x70"}}})", "+12V", true,
         "+12V 10.752 V below its lower limit 10.800 V"},
        {"+5 V high", R"({"cooling": {"window": {"0x01": "0x8C"}}})", "+5V", true,
         "+5V 5.600 V above its upper limit 5.500 V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string board = Path("board.json").string();
        std::ofstream(board) << c.profile;
        const Outcome csv = Knobs({"--board", board, "watch", "--count", "3", "--csv",
                                   "--board-time", "--fail-on-alarm"});
        const auto lines = Lines(csv.out);
        ASSERT_GE(lines.size(), 2u) << csv.out << csv.err;
        EXPECT_EQ(csv.exitCode, c.sensor ? 1 : 0) << csv.err;
        EXPECT_EQ(lines.size(), c.sensor ? 2u : 4u) << "an alarm ends the watch at its refresh";
        if (c.sensor) {
            EXPECT_NE(csv.err.find(c.message), std::string::npos) << csv.err;
        } else {
            EXPECT_EQ(csv.err, "");
        }
        const auto header = Fields(lines[0]);
        const auto last = Fields(lines.back());
        ASSERT_EQ(header.size(), last.size()) << lines.back();
        size_t alarmColumns = 0;
        for (size_t i = 0; i < header.size(); ++i) {
            const std::string suffix = " alarm";
            if (header[i].size() <= suffix.size() ||
                header[i].compare(header[i].size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            ++alarmColumns;
            const bool expected = c.sensor && header[i] == std::string(c.sensor) + suffix;
            EXPECT_EQ(last[i], expected ? "1" : "0") << header[i];
            EXPECT_NE(header[i - 1].find(header[i].substr(0, header[i].size() - suffix.size())),
                      std::string::npos)
                << "the alarm column follows its reading";
        }
        EXPECT_EQ(alarmColumns, 12u) << lines[0];

        const Outcome jsonl =
            Knobs({"--board", board, "watch", "--count", "1", "--jsonl", "--board-time"});
        ASSERT_EQ(jsonl.exitCode, 0) << jsonl.err;
        const Json s = Sensor(Json::parse(jsonl.out), c.sensor ? c.sensor : "CPU");
        EXPECT_EQ(s["outside"].get<bool>(), c.outside) << s.dump();
        EXPECT_EQ(s["alarm"].get<bool>(), c.sensor != nullptr) << s.dump();
    }
}

// No --count: the watch runs until the alarm; with --json the document ends there and says so.
TEST_F(KnobsCli, WatchFailOnAlarmEndsAnOpenWatch) {
    const std::string board = Path("no-fan.json").string();
    std::ofstream(board) << R"({"cooling": {"fans": {"cpu": {"present": false}}}})";
    const Outcome open =
        Knobs({"--board", board, "watch", "--jsonl", "--board-time", "--fail-on-alarm"});
    EXPECT_EQ(open.exitCode, 1);
    ASSERT_EQ(Lines(open.out).size(), 1u) << open.out;
    EXPECT_TRUE(Sensor(Json::parse(open.out), "CPU Fan")["alarm"].get<bool>());

    const Json doc = KnobsJson(
        {"--board", board, "watch", "--count", "5", "--json", "--board-time", "--fail-on-alarm"},
        1);
    EXPECT_EQ(doc["refreshes"].size(), 1u);
    EXPECT_NE(doc["alarm"].get<std::string>().find("CPU Fan 0 rpm below"), std::string::npos)
        << doc.dump();
    const Outcome table =
        Knobs({"--board", board, "watch", "--count", "2", "--board-time", "--fail-on-alarm"});
    EXPECT_EQ(table.exitCode, 1);
    for (const std::string& line : Lines(table.out)) {
        if (line.rfind("CPU Fan ", 0) == 0) {
            EXPECT_NE(line.find('!'), std::string::npos) << line;
        }
    }
}

// The firmware marks chassis fan 2 absent: listed as hidden everywhere, never an alarm.
TEST_F(KnobsCli, WatchListsAFanTheFirmwareHidesAsHidden) {
    const std::vector<std::string> board = {"--board", "@chassis-fan-2-absent"};
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), board.begin(), board.end());
        return Knobs(args);
    };
    const Outcome jsonl =
        run({"watch", "--count", "2", "--jsonl", "--board-time", "--fail-on-alarm"});
    ASSERT_EQ(jsonl.exitCode, 0) << jsonl.err;
    const Json fan = Sensor(Json::parse(Lines(jsonl.out)[0]), "Chassis Fan 2");
    EXPECT_TRUE(fan["hidden"].get<bool>());
    EXPECT_EQ(fan["reading"].get<double>(), 0.0);
    EXPECT_TRUE(fan["outside"].get<bool>());
    EXPECT_FALSE(fan["alarm"].get<bool>());
    EXPECT_FALSE(Sensor(Json::parse(Lines(jsonl.out)[0]), "Chassis Fan 1")["hidden"].get<bool>());

    const Outcome csv = run({"watch", "--count", "1", "--csv", "--board-time"});
    EXPECT_NE(csv.out.find(",Chassis Fan 2 [rpm] (hidden),Chassis Fan 2 alarm,"), std::string::npos)
        << csv.out;
    const Outcome table = run({"watch", "--count", "1", "--board-time"});
    bool seen = false;
    for (const std::string& line : Lines(table.out)) {
        if (line.rfind("Chassis Fan 2 ", 0) == 0) {
            seen = true;
            EXPECT_NE(line.find("(hidden"), std::string::npos) << line;
            EXPECT_EQ(line.find('!'), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(seen) << table.out;
}

TEST_F(KnobsCli, WatchRefusesCountZeroAndTwoOutputForms) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"watch", "--count", "0"},
             {"watch", "--count", "0", "--jsonl"},
             {"watch", "--count", "1", "--jsonl", "--csv"},
         }) {
        const Outcome run = Knobs(args);
        EXPECT_EQ(run.exitCode, 2) << args.back() << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    }
    const Json zero = KnobsJson({"watch", "--count", "0", "--json"}, 2);
    EXPECT_NE(zero["error"]["message"].get<std::string>().find("--count"), std::string::npos);
    const Json both = KnobsJson({"watch", "--count", "1", "--jsonl", "--json"}, 2);
    EXPECT_TRUE(both.contains("error")) << both.dump();
}

}  // namespace
