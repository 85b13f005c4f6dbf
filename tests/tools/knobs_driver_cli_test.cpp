// knobs beside three driver folders: the stand-in that holds the virtual board (the tree's
// bin/), a driver library that forwards the ten driver functions to a board of its own and
// has no marker (as the real driver library), and one whose every call fails (a machine
// whose driver finds no board). --driver names the folder; nothing else is searched.
#include <string>
#include <vector>

#include "tests/tools/knobs_cli_fixture.h"

namespace knobs_cli {
namespace {

const fs::path kStandIn = fs::path(KNOBS_BINARY).parent_path();
const fs::path kForwarding = fs::path(FORWARDING_KVIO).parent_path();
const fs::path kDriverOnly = fs::path(DRIVER_ONLY_KVIO).parent_path();

class KnobsDriver : public KnobsCli {
protected:
    Outcome WithDriver(const fs::path& folder, std::vector<std::string> args) const {
        args.insert(args.begin(), {"--driver", folder.string()});
        return Knobs(args);
    }
};

TEST_F(KnobsDriver, ReadsThroughTheDriverItNamesOrSaysWhichDoesNotAnswer) {
    // A board whose driver refuses every mapping of the BIOS data area: its ports and MSRs
    // answer, the mapping does not.
    const std::string noMaps = Path("no-maps.json").string();
    std::ofstream(noMaps) << R"({"faults": {"refusedMaps": [{"begin": 1024, "end": 1280}]}})";
    // A folder whose kernel32 binding is no library: beside a driver library, it is loaded too.
    const fs::path broken = Path("broken-kernel32");
    fs::create_directories(broken);
    fs::create_symlink(DRIVER_ONLY_KVIO, broken / "KVIO.so");
    std::ofstream(broken / "kernel32.so") << "not a library";
    struct Case {
        const char* name;
        fs::path folder;
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> inErr;
    };
    const Case cases[] = {
        {"stand-in", kStandIn, {}, 0, {}},
        {"forwarding", kForwarding, {}, 0, {}},
        {"driver-only",
         kDriverOnly,
         {},
         3,
         {(kDriverOnly / "KVIO.so").string() + " does not answer", "GetPortVal"}},
        {"mapping refused",
         kStandIn,
         {"--board", noMaps},
         3,
         {"does not answer: MapPhysToLin of physical 0x400"}},
        // bin/ beside knobs holds a KVIO.so; a folder without one is not made up for by it
        {"empty folder",
         dir_,
         {},
         3,
         {"cannot load the driver library " + (dir_ / "KVIO.so").string()}},
        {"kernel32 binding broken",
         broken,
         {},
         3,
         {"cannot load the kernel32 binding " + (broken / "kernel32.so").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"get", "0x06030012"});
        const Outcome run = WithDriver(c.folder, args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.out, "06030012 CPU: 47.0 °C (raw 470), ITEM_STATUS_OK (1)\n");
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.out, "") << "no item is printed without a driver that answers";
            for (const std::string& part : c.inErr) {
                EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
            }
        }
    }
    // The same failure in JSON names the driver library too, and carries no item.
    const Json json = KnobsJson({"--driver", kDriverOnly.string(), "list", "--json"}, 3);
    EXPECT_FALSE(json.contains("items"));
    EXPECT_NE(json.dump().find("KVIO.so does not answer"), std::string::npos) << json.dump();
}

// Without the marker the plug-in alone reaches the forwarding driver's board: the same answers
// as on the stand-in's default board, a set applied and read back, and a watch in real time
// without the board's regulator model.
TEST_F(KnobsDriver, ForwardingDriverWorksThroughThePluginAlone) {
    const Json standIn = KnobsJson({"--driver", kStandIn.string(), "list", "--json"});
    const Json forwarded = KnobsJson({"--driver", kForwarding.string(), "list", "--json"});
    ASSERT_FALSE(standIn["items"].empty());
    EXPECT_EQ(forwarded, standIn);

    const Json set = KnobsJson(
        {"--driver", kForwarding.string(), "set", "0x03020027", "130", "--apply", "--json"});
    EXPECT_EQ(set["status"]["number"], 1);
    EXPECT_EQ(set["effect"]["readBack"]["value"], 130) << set.dump();
    EXPECT_EQ(set["effect"]["visibleChange"], true) << set.dump();

    const Json watch = KnobsJson(
        {"--driver", kForwarding.string(), "watch", "--count", "2", "--interval", "20", "--json"});
    ASSERT_EQ(watch["refreshes"].size(), 2u);
    for (const Json& refresh : watch["refreshes"]) {
        EXPECT_FALSE(refresh["sensors"].empty());
        EXPECT_EQ(refresh["regulatorOutputs"], Json::array());
    }
    EXPECT_GE(watch["refreshes"][1]["timeMs"].get<uint64_t>(), 20u) << "real time passed";
}

TEST_F(KnobsDriver, WithoutTheVirtualBoardItsOptionsAreRefusedAndNothingWritten) {
    const std::string profile = Path("profile.json").string();
    ASSERT_EQ(Knobs({"board", "save", profile}).exitCode, 0);
    const std::string written = Path("written.json").string();
    const struct {
        std::vector<std::string> args;
        const char* refused;
    } cases[] = {
        {{"--board", profile, "get", "0x06030012"}, "--board"},
        {{"--board", "@default", "get", "0x06030012"}, "--board"},
        {{"--save-board", written, "set", "Fast Boot", "1", "--apply"}, "--save-board"},
        {{"--state", written, "get", "0x06030012"}, "--state"},
        {{"--mailbox-log", "set", "Fast Boot", "1", "--save"}, "--mailbox-log"},
        {{"--trace", "get", "0x06030012"}, "--trace"},
        {{"watch", "--count", "2", "--board-time"}, "--board-time"},
        {{"boards"}, "knobs boards"},
        {{"board", "save", written}, "knobs board save"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        const Outcome run = WithDriver(kForwarding, c.args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(
            run.err.rfind(std::string("knobs: ") + c.refused + " needs the virtual board, and " +
                              (kForwarding / "KVIO.so").string() +
                              " is a driver library without one: nothing was touched",
                          0),
            0u)
            << run.err;
        EXPECT_FALSE(fs::exists(written)) << "a refused command writes no board file";
    }
}

}  // namespace
}  // namespace knobs_cli
