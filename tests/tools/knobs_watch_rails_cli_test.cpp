// knobs watch shows what each regulator rail outputs beside the sensors, computed by the board's
// model of the controllers, so a set that programs the wrong registers shows a wrong voltage.
#include <fstream>

#include "knobs_cli_fixture.h"

namespace {

using namespace knobs_cli;

// Only refreshes[0] is read, which is enough because the callers run watch with --count 1.
Json RailsOf(const Json& watch) {
    return watch["refreshes"][0]["regulatorOutputs"];
}

// A rail that is not listed fails the test, while a listed rail with an empty millivolts array
// returns an empty vector quietly. That difference lets a test tell an absent regulator from a
// missing entry.
std::vector<int32_t> Millivolts(const Json& rails, const std::string& name) {
    for (const Json& rail : rails) {
        if (rail["name"] == name) {
            return rail["millivolts"].get<std::vector<int32_t>>();
        }
    }
    ADD_FAILURE() << "no rail " << name << " in " << rails.dump();
    return {};
}

TEST_F(KnobsCli, WatchShowsTheRegulatorOutputsAfterSets) {
    const Json fresh = KnobsJson({"watch", "--count", "1", "--json", "--board-time"});
    const Json rails = RailsOf(fresh);
    EXPECT_EQ(Millivolts(rails, "VR core"), (std::vector<int32_t>{1200, 1200, 1200, 1200}));
    EXPECT_EQ(Millivolts(rails, "VR graphics"), (std::vector<int32_t>{1100, 1100}));
    EXPECT_EQ(Millivolts(rails, "CPU Input"), (std::vector<int32_t>{1800}));
    EXPECT_EQ(Millivolts(rails, "DRAM"), (std::vector<int32_t>{1200}));

    const std::string state = Path("state.json").string();
    // The operation matters: this item takes effect only with --apply, so a set without it would
    // leave the core rail at 1200.
    ASSERT_EQ(Knobs({"--state", state, "set", "0x03020027", "100", "--apply", "--raw"}).exitCode,
              0);
    ASSERT_EQ(Knobs({"--state", state, "set", "0x0302001B", "1.35V", "--apply"}).exitCode, 0);
    // Passing the same state file is what carries the two sets from the earlier commands into this
    // one.
    const Json after = KnobsJson({"--state", state, "watch", "--count", "1", "--json"});
    EXPECT_EQ(Millivolts(RailsOf(after), "VR core"),
              (std::vector<int32_t>{1100, 1100, 1100, 1100}));
    EXPECT_EQ(Millivolts(RailsOf(after), "DRAM"), (std::vector<int32_t>{1350}));

    const Outcome csv = Knobs({"--state", state, "watch", "--count", "1", "--csv"});
    const auto lines = Lines(csv.out);
    // One header line and one row for the single refresh.
    ASSERT_EQ(lines.size(), 2u) << csv.out;
    EXPECT_NE(lines[0].find(",VR core output [V],"), std::string::npos) << lines[0];
    // The row is in volts with three decimals, so 1350 mV must appear as 1.350.
    EXPECT_NE(lines[1].find(",1.100,1.100,1.800,1.050,1.350"), std::string::npos) << lines[1];
}

TEST_F(KnobsCli, WatchShowsARegulatorThatDoesNotAnswerAsAbsent) {
    const std::string board = Path("no-vr.json").string();
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the tool opens it.
    std::ofstream(board) << R"({"smbus": {"devices": [{"address": "0x10"}]}})";
    const Json doc = KnobsJson({"--board", board, "watch", "--count", "1", "--json"});
    EXPECT_TRUE(Millivolts(RailsOf(doc), "VR core").empty());
    EXPECT_EQ(Millivolts(RailsOf(doc), "DRAM"), (std::vector<int32_t>{1200}));
    const Outcome text = Knobs({"--board", board, "watch", "--count", "1"});
    bool seen = false;
    for (const auto& line : Lines(text.out)) {
        // rfind with position 0 matches only at the start of the line.
        if (line.rfind("VR core ", 0) == 0) {
            seen = true;
            EXPECT_NE(line.find("absent"), std::string::npos) << line;
        }
    }
    // Without this check the loop would pass when no line starts with the rail's name.
    EXPECT_TRUE(seen) << text.out;
}

}  // namespace
