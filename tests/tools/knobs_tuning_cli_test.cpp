// The CPU tuning commands of knobs end to end on the default board: the ratio sequence, an
// SMBus rail, and the block-valued internal voltages, checked in the board the run left.
#include <string>
#include <vector>

#include "knobs_cli_fixture.h"

namespace {

using namespace knobs_cli;
using Json = nlohmann::ordered_json;

// The saved board's content of one variable, as bytes.
std::vector<uint8_t> VariableBytes(const Json& board, const std::string& name) {
    for (const Json& variable : board["variables"]) {
        if (variable["name"] == name) {
            const std::string hex = variable["hex"];
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
            }
            return bytes;
        }
    }
    ADD_FAILURE() << "no variable " << name;
    return {};
}

std::string SmbusRegister(const Json& board, const std::string& address, const std::string& reg) {
    for (const Json& device : board["smbus"]["devices"]) {
        if (device["address"] == address) {
            return device["registers"].value(reg, "missing");
        }
    }
    return "no device";
}

Json LoadBoard(const fs::path& path) {
    std::ifstream file(path);
    return Json::parse(file);
}

constexpr const char* kOcSettings = "VARSTORE_OCMR_SETTINGS_NAME";

// Default board: MSR 0x1AD 0x3737373737373838, MSR 0x650 0x2B2B2B2B2B2B2B2B, performance ratio
// minimum 34 (MSR 0xCE bits 8-15), efficient minimum 42 (the base ratio variable byte).
TEST_F(KnobsCli, RatioRunsTheSequenceAndCommitsOnTheWayChosen) {
    const struct {
        std::vector<std::string> args;
        std::string msr;
        std::string msrValue;  // after the run
        size_t savedOffset;    // saved-ratio byte of the slot in the settings variable
        int savedRatio;        // its value after the run; -1: not written by this run
        int modeAfter;         // ratio-mode byte (55 performance, 73 efficient); -1: unchanged
        size_t modeOffset;
        uint32_t index;  // the index the set step sent
    } cases[] = {
        {{"performance", "2=50", "--apply"},
         "0x000001AD",
         "0x3737373737323838",
         58,
         -1,
         -1,
         55,
         16},
        {{"efficient", "1=45", "--apply"}, "0x00000650", "0x2B2B2B2B2B2B2D2B", 75, -1, -1, 73, 3},
        {{"performance", "2=50", "--save"}, "0x000001AD", "0x3737373737373838", 58, 50, 2, 55, 16},
    };
    const Json before = [&] {
        EXPECT_EQ(Knobs({"list", "--save-board", Path("before.json").string()}).exitCode, 0);
        return LoadBoard(Path("before.json"));
    }();
    const std::vector<uint8_t> settingsBefore = VariableBytes(before, kOcSettings);
    for (const auto& c : cases) {
        const std::string shown = ::testing::PrintToString(c.args);
        const fs::path saved = Path("ratio.json");
        std::vector<std::string> args = {"ratio"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--save-board", saved.string(), "--json"});
        const Json json = KnobsJson(args);
        EXPECT_EQ(json["completed"], true) << shown << json.dump();
        const Json& steps = json["steps"];
        ASSERT_EQ(steps.size(), 4u) << shown;
        const std::vector<std::string> names = {"select", "set", "select", "commit"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(steps[i]["step"], names[i]) << shown;
            EXPECT_EQ(steps[i]["status"]["name"], "ITEM_STATUS_OK") << shown << steps[i].dump();
        }
        EXPECT_EQ(steps[1]["value"], c.index) << shown;
        EXPECT_EQ(steps[2]["value"], 255) << shown;

        const Json board = LoadBoard(saved);
        EXPECT_EQ(board["msrs"][c.msr], c.msrValue) << shown;
        const std::vector<uint8_t> settings = VariableBytes(board, kOcSettings);
        ASSERT_EQ(settings.size(), settingsBefore.size());
        EXPECT_EQ(settings[c.savedOffset],
                  c.savedRatio < 0 ? settingsBefore[c.savedOffset] : c.savedRatio)
            << shown;
        EXPECT_EQ(settings[c.modeOffset],
                  c.modeAfter < 0 ? settingsBefore[c.modeOffset] : c.modeAfter)
            << shown;
    }

    // The text form: one line per step.
    const Outcome text = Knobs({"ratio", "performance", "2=50", "--apply"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("  set    03060013 Performance Core Ratio: ratio 50 (index 16) for "
                            "slot 2, ITEM_STATUS_OK (1)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  commit 03060013 Performance Core Ratio: staged ratios"),
              std::string::npos)
        << text.out;
}

// all=RATIO stages every slot; the run ends by saying where the ratios went, as a set does.
TEST_F(KnobsCli, RatioAllSetsEverySlotAndSaysWhereItWent) {
    const struct {
        std::vector<std::string> args;
        const char* effect;
        std::string msr;
        std::string msrValue;  // after the run
        size_t savedFirst;     // the eight saved-ratio bytes of the settings variable
        int savedRatio;        // -1: not written
        size_t modeOffset;
        int modeAfter;  // -1: unchanged
    } cases[] = {
        {{"performance", "all=57", "--save"},
         "saved for the next boot",
         "0x000001AD",
         "0x3737373737373838",
         56,
         57,
         55,
         2},
        {{"efficient", "all=45", "--apply"},
         "applied now",
         "0x00000650",
         "0x2D2D2D2D2D2D2D2D",
         74,
         -1,
         73,
         -1},
        {{"performance", "all=50", "--apply", "--save"},
         "applied now",
         "0x000001AD",
         "0x3232323232323232",
         56,
         -1,
         55,
         -1},
    };
    ASSERT_EQ(Knobs({"list", "--no-values", "--save-board", Path("before.json").string()}).exitCode,
              0);
    const std::vector<uint8_t> settingsBefore =
        VariableBytes(LoadBoard(Path("before.json")), kOcSettings);
    for (const auto& c : cases) {
        const std::string shown = ::testing::PrintToString(c.args);
        const fs::path saved = Path("all.json");
        std::vector<std::string> args = {"ratio"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--save-board", saved.string()});
        const Outcome text = Knobs(args);
        ASSERT_EQ(text.exitCode, 0) << shown << text.err;
        EXPECT_NE(text.out.find(std::string("  effect: ") + c.effect + "\n"), std::string::npos)
            << shown << text.out;
        const Json board = LoadBoard(saved);
        EXPECT_EQ(board["msrs"][c.msr], c.msrValue) << shown;
        const std::vector<uint8_t> settings = VariableBytes(board, kOcSettings);
        ASSERT_EQ(settings.size(), settingsBefore.size());
        for (size_t slot = 0; slot < 8; ++slot) {
            const size_t at = c.savedFirst + slot;
            EXPECT_EQ(settings[at], c.savedRatio < 0 ? settingsBefore[at] : c.savedRatio)
                << shown << " slot " << slot;
        }
        EXPECT_EQ(settings[c.modeOffset],
                  c.modeAfter < 0 ? settingsBefore[c.modeOffset] : c.modeAfter)
            << shown;

        args.push_back("--json");
        const Json json = KnobsJson(args);
        EXPECT_EQ(json["steps"].size(), 18u) << shown;
        EXPECT_EQ(json["effect"]["text"], c.effect) << shown;
    }
    // all= stands alone.
    EXPECT_EQ(Knobs({"ratio", "performance", "all=57,1=50", "--apply"}).exitCode, 2);
}

TEST_F(KnobsCli, RatioAboveTheRangeIsRefusedBeforeTheCommit) {
    // The default processor's core domain allows ratios up to 85, the top of the item's range:
    // ratio 90 is refused when it is staged, and the sequence stops there.
    const Json json = KnobsJson({"ratio", "performance", "1=90", "--apply", "--json"}, 1);
    EXPECT_EQ(json["completed"], false);
    ASSERT_EQ(json["steps"].size(), 2u);
    EXPECT_EQ(json["steps"][1]["status"]["name"], "ITEM_STATUS_FAILED");
}

TEST_F(KnobsCli, DramVoltageAppliesToTheRailAndSavesIndexPlusOne) {
    const fs::path saved = Path("dram.json");
    const Outcome set =
        Knobs({"set", "0x0302001B", "44", "--apply", "--save", "--save-board", saved.string()});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_NE(set.out.find("set 1220.00 mV (raw 44)"), std::string::npos) << set.out;
    const Json board = LoadBoard(saved);
    // Four steps above the default index 40, on register 3 of the rails device.
    EXPECT_EQ(SmbusRegister(board, "0x10", "0x03"), "0x04");
    const std::vector<uint8_t> settings = VariableBytes(board, kOcSettings);
    ASSERT_GT(settings.size(), 423u);
    EXPECT_EQ(settings[422], 45);
    EXPECT_EQ(settings[423], 0);
    // Read back from the rail on the saved board.
    EXPECT_EQ(KnobsJson({"get", "0x0302001B", "--board", saved.string(), "--json"})["value"], 44);
}

// A voltage in volts or millivolts sets the index that walks there; one the rail cannot take is
// refused by the tool and reaches no hardware (the board file is not even written).
TEST_F(KnobsCli, DramVoltageTakesVoltsAndRefusesWhatItCannotReach) {
    const fs::path saved = Path("volts.json");
    const Outcome set =
        Knobs({"set", "0x0302001B", "1.35V", "--apply", "--save-board", saved.string()});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_NE(set.out.find("set 1350.00 mV (raw 70)"), std::string::npos) << set.out;
    EXPECT_EQ(SmbusRegister(LoadBoard(saved), "0x10", "0x03"), "0x1E") << "30 steps above 40";
    const struct {
        const char* value;
        const char* says;
    } refused[] = {
        {"5V", "outside the range"},
        {"1352mV", "1350.00 mV (index 70) and 1355.00 mV (index 71)"},
        {"161", "outside item 0x0302001B's range 0 … 160"},
    };
    for (const auto& c : refused) {
        const fs::path untouched = Path("untouched.json");
        const Outcome run =
            Knobs({"set", "0x0302001B", c.value, "--apply", "--save-board", untouched.string()});
        EXPECT_EQ(run.exitCode, 2) << c.value;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(untouched)) << c.value;
    }
}

// Pairs the entries cannot take are refused by the tool, with the board file left unwritten.
TEST_F(KnobsCli, InternalVoltagePairsOutsideTheirEntriesAreRefused) {
    const struct {
        const char* pairs;
        const char* says;
    } cases[] = {
        {"0=-50",
         "index -50 is outside the entry's range 0 … 1998 (a value in mV is written as "
         "-50mV)"},
        {"0=1999", "outside the entry's range"},
        {"0=-1000mV", "-999 mV … 999 mV"},
        {"0=-50.5mV", "-51 mV (index 948) and -50 mV (index 949)"},
        {"1=250mV", "give 0mV (none) or from 251"},
        {"2=1mV", "takes an index, not a quantity"},
        {"0=-50mV,1=5V", "key 1"},
    };
    for (const auto& c : cases) {
        const fs::path saved = Path("refused.json");
        const Outcome run = Knobs({"set", "Global Core SVID Voltage", "--pairs", c.pairs,
                                   "--save-board", saved.string()});
        EXPECT_EQ(run.exitCode, 2) << c.pairs;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.pairs << ": " << run.err;
        EXPECT_FALSE(fs::exists(saved)) << c.pairs;
    }
}

TEST_F(KnobsCli, InternalVoltagePairsReachTheMailboxRecordAndReadBackDecoded) {
    const struct {
        std::string item;
        std::string domain;
        std::string pairs;
        std::string vf;                    // the domain's record in the saved board
        std::vector<std::string> decoded;  // offset, target, mode
        std::vector<int> indexes;
    } cases[] = {
        // offset -50 mV, no target, mode 1 (core ratio 56 kept)
        {"Global Core SVID Voltage",
         "0",
         "0=949,1=0,2=1",
         "0xF9B00038",
         {"-50", "0", "1"},
         {949, 0, 1}},
        // the same in millivolts
        {"Global Core SVID Voltage",
         "0",
         "0=-50mV,1=0mV,2=1",
         "0xF9B00038",
         {"-50", "0", "1"},
         {949, 0, 1}},
        // system agent: index 1 is 701 mV, the offset is millivolts as given
        {"CPU System Agent Voltage",
         "4",
         "1=1,2=1,0=25",
         "0x0352CE00",
         {"25", "701", "1"},
         {25, 1, 1}},
        {"CPU System Agent Voltage",
         "4",
         "1=0.701V,2=1,0=25mV",
         "0x0352CE00",
         {"25", "701", "1"},
         {25, 1, 1}},
    };
    for (const auto& c : cases) {
        const fs::path saved = Path("vf.json");
        const Json set = KnobsJson(
            {"set", c.item, "--pairs", c.pairs, "--save-board", saved.string(), "--json"});
        EXPECT_EQ(set["status"]["name"], "ITEM_STATUS_OK") << c.item;
        EXPECT_EQ(set["block"]["form"], "pairs");
        EXPECT_EQ(set["block"]["dataSize"], 28);
        EXPECT_EQ(LoadBoard(saved)["ocMailbox"]["domains"][c.domain]["vf"], c.vf) << c.item;

        const Json got = KnobsJson({"get", c.item, "--board", saved.string(), "--json"});
        EXPECT_EQ(got["dataSize"], 88) << c.item;
        ASSERT_EQ(got["entries"].size(), 3u) << got.dump();
        const std::vector<std::string> names = {"offset", "target", "mode"};
        for (size_t i = 0; i < 3; ++i) {
            const Json& entry = got["entries"][i];
            EXPECT_EQ(entry["name"], names[i]) << c.item;
            EXPECT_EQ(entry["index"], c.indexes[i]) << c.item << " " << names[i];
            EXPECT_EQ(entry["decoded"]["text"], c.decoded[i]) << c.item << " " << names[i];
            EXPECT_EQ(got["words"][i * 7 + 1], c.indexes[i]) << c.item;
        }
    }

    const Outcome text = Knobs({"get", "Global Core SVID Voltage"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("\n          key 0 offset: 0 mV (index 999)  default -999 mV (index "
                            "0)  range -999 … 999 step 1\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\n          key 1 target: 0 mV (index 0)  default 1000 mV (index "
                            "750)  range 0 or 251 … 1920 step 1\n"),
              std::string::npos)
        << text.out;
}

}  // namespace
