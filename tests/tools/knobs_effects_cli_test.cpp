// The tool's table of what a set does, checked row by row against the loaded plug-in on the
// virtual board: the saved board shows whether the set reached the hardware or a variable,
// and a fresh process shows what survives it.
#include <optional>
#include <set>

#include "tests/tools/knobs_cli_fixture.h"
#include "tools/items/item_effects.h"

namespace knobs_cli {
namespace {

struct EffectCase {
    uint32_t id;
    std::vector<std::string> set;  // VALUE or block, then the operation flags
    // The value a get answers in a fresh process on the saved board; none where the item
    // cannot be read or answers a block.
    std::optional<int32_t> fresh;
    // The board starts as the default one, or with one firmware byte changed.
    enum class Start { Default, PowerSaving, LedLocked } start = Start::Default;
    // The effect's words, where a case pins them down as the user reads them.
    const char* words = nullptr;
    int exitCode = 0;  // 1: the item answers a failure, and no effect is told
};

const EffectCase kCases[] = {
    {0x03010011, {"5", "--save", "--apply"}, 0, EffectCase::Start::Default, "ignored by this item"},
    {0x03010060, {"30", "--save"}, 30},
    {0x030600F0, {"3"}, 0},
    {0x030600F5, {"2"}, 0},
    {0x030600F9, {"5", "--apply"}, 47},
    {0x03060013, {"20", "--apply"}, 22, EffectCase::Start::Default, "staged until a commit"},
    {0x03060015, {"5", "--save"}, 1},
    {0x030600FD, {"40"}, 40},
    {0x03060F0A, {"3"}, 3},
    {0x030D0012, {"--pairs", "0=-50mV"}, std::nullopt},
    {0x030D0022, {"--pairs", "0=20"}, std::nullopt},
    {0x030D0026, {"--pairs", "0=-20mV"}, std::nullopt},
    {0x030D0028, {"--pairs", "0=30mV"}, std::nullopt},
    {0x03020027, {"130", "--apply"}, 130},
    {0x03020027, {"130", "--save"}, 120},
    {0x0302001B, {"1.35V", "--apply"}, 70},
    {0x0302001B, {"50", "--save"}, 40},  // the variable holds it; a get reads the rail
    {0x03020034,
     {"35", "--save", "--apply"},
     35,
     EffectCase::Start::Default,
     "applied now, saved for the next boot"},
    {0x03020035, {"1", "--apply"}, 1},
    {0x03020036, {"30", "--apply"}, 30},
    {0x03020037, {"1", "--save", "--apply"}, 1},
    {0x03020038, {"1", "--apply"}, 1},
    {0x03020039, {"1", "--apply"}, 1},
    {0x03020061, {"110", "--apply"}, 110},
    {0x04070010, {"1", "--save"}, 1},
    {0x04070070, {"1", "--save"}, 1},
    {0x04070060, {"1", "--save"}, 1},
    {0x04070060, {"1", "--apply"}, 2},
    {0x040D007D, {"--bytes", "0,1"}, std::nullopt},
    {0x040D006D, {"--bytes", "1,0"}, std::nullopt},
    {0x04060022, {"--words", "1,45"}, std::nullopt},
    {0x040D002B, {"--words", "1,0x06030015"}, std::nullopt},
    {0x0406002C, {"55"}, std::nullopt, EffectCase::Start::Default, "cached in this process only"},
    {0x09060001, {"1", "--save"}, 2},  // reads 2 whatever the variable holds
    {0x09080000, {"1", "--save"}, 1},
    {0x0B060001, {"3"}, 0},
    {0x0B070060, {"2", "--save"}, 2},
    {0x0B070061, {"2", "--save"}, 2},
    {0x0B070062, {"2", "--save"}, 2},
    {0x0B070063, {"2", "--save"}, 2},
    {0x0B070064, {"2", "--save"}, 2},
    {0x0B070065, {"2", "--save"}, 2},
    {0x0B070066, {"1", "--save"}, 1},
    {0x0B070067, {"1", "--save"}, 1},
    {0x0B070068, {"1", "--save"}, 1},
    {0x0B070069, {"1", "--save"}, 1},
    {0x0B070070, {"1", "--save"}, 1},
    {0x0B070071, {"1", "--save"}, 1},
    {0x0B070072, {"2", "--save"}, 2},
    {0x0B070073, {"1", "--save"}, 1},
    {0x0B070074, {"1", "--save"}, 1},
    {0x0B070075, {"2", "--save"}, 2},
    {0x0B060055, {"1"}, 1},
    {0x0B060080, {"1"}, 1},
    {0x0B060081, {"45W"}, 45},
    // The optimised limit is written over it at load.
    {0x0B060081,
     {"45W"},
     80,
     EffectCase::Start::PowerSaving,
     "applied now, replaced at load by another setting"},
    {0x0B060082, {"5"}, 650},  // the package power reading
    {0x0B060083, {"0"}, 1},
    {0x0E080020, {"5"}, 5},
    {0x0E080026, {"1"}, 0},  // applied; a new load starts from the variable, never written
    {0x0E08002A, {"5"}, 5},
    {0x10070002, {"1"}, std::nullopt},
    {0x10080003, {"1", "--save"}, 1},
    {0x10080003, {"1"}, 0, EffectCase::Start::Default, "nothing visible changed"},
    {0x10080004, {"1", "--save"}, 1},
    {0x11060007, {"10"}, std::nullopt},
    {0x13060056, {"1"}, 0},
    {0x13060040, {"0"}, 0},
    // "GLIM WDL" owns the S0 switch: the set fails and changes nothing.
    {0x13060040, {"0"}, 1, EffectCase::Start::LedLocked, nullptr, 1},
    {0x13060044, {"0"}, 0},
};

uint32_t OperationOf(const std::vector<std::string>& args) {
    uint32_t operation = 0;
    for (const std::string& arg : args) {
        operation |= arg == "--save" ? 1u : arg == "--apply" ? 2u : 0u;
    }
    return operation;
}

// The board's state without what time alone moves: the clock and the package energy
// counter (MSR 0x611).
Json WithoutClock(Json state) {
    state.erase("clockUs");
    state["msrs"].erase("0x00000611");
    return state;
}

class KnobsEffects : public KnobsCli {
protected:
    using Start = EffectCase::Start;
    // The default board saved by a run that reads and sets nothing, and two variants with
    // one firmware byte changed: power saving on (byte 19 of the processor description) and
    // the S0 LED switch locked by "GLIM WDL" (byte 3 of SetupLedData).
    void SaveBaseBoards() {
        ASSERT_EQ(Knobs({"list", "--no-values", "--save-board", Board(Start::Default)}).exitCode,
                  0);
        const struct {
            Start start;
            const char* variable;
            size_t offset;
        } variants[] = {
            {Start::PowerSaving, "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 19},
            {Start::LedLocked, "SetupLedData", 3},
        };
        for (const auto& variant : variants) {
            Json state = Json::parse(ReadFile(Board(Start::Default)));
            for (Json& variable : state["variables"]) {
                if (variable["name"] == variant.variable) {
                    std::string hex = variable["hex"];
                    hex.replace(2 * variant.offset, 2, "01");
                    variable["hex"] = hex;
                }
            }
            std::ofstream(Path("edited.json")) << state.dump();
            // Loaded and saved once, so the base is in the form a saved board takes.
            ASSERT_EQ(Knobs({"list", "--no-values", "--board", Path("edited.json").string(),
                             "--save-board", Board(variant.start)})
                          .exitCode,
                      0);
        }
    }
    std::string Board(Start start) const {
        const char* names[] = {"base.json", "saving.json", "led-locked.json"};
        return Path(names[int(start)]).string();
    }
    Json Base(Start start) const { return Json::parse(ReadFile(Board(start))); }
};

TEST_F(KnobsEffects, EveryRowOfTheTableHoldsOnThePlugin) {
    SaveBaseBoards();
    const Json list = KnobsJson({"list", "--no-values", "--json"});
    std::map<uint32_t, std::string> names;
    for (const Json& item : list["items"]) {
        names[item["idNumber"].get<uint32_t>()] = item["name"].is_null() ? "" : item["name"];
    }
    std::set<uint32_t> covered;
    for (const EffectCase& c : kCases) {
        covered.insert(c.id);
    }
    for (const knobs::EffectRow& row : knobs::EffectRows()) {
        ASSERT_TRUE(names.count(row.id)) << HexId(row.id) << " is not registered";
        EXPECT_EQ(names[row.id], row.name) << HexId(row.id);
        EXPECT_TRUE(covered.count(row.id)) << HexId(row.id) << " has no case";
    }

    for (const EffectCase& c : kCases) {
        const std::string id = HexId(c.id);
        SCOPED_TRACE(id + " " + testing::PrintToString(c.set));
        const std::string after = Path("after.json").string();
        std::vector<std::string> args = {"set", id};
        args.insert(args.end(), c.set.begin(), c.set.end());
        args.insert(args.end(), {"--board", Board(c.start), "--save-board", after, "--json"});
        const Json answer = KnobsJson(args, c.exitCode);
        const bool boardChanged =
            WithoutClock(Json::parse(ReadFile(after))) != WithoutClock(Base(c.start));
        if (c.exitCode != 0) {
            EXPECT_EQ(answer["status"]["name"], "ITEM_STATUS_FAILED");
            EXPECT_FALSE(answer.contains("effect")) << "a failed set is given no effect";
            EXPECT_FALSE(boardChanged);
            continue;
        }
        ASSERT_TRUE(answer.contains("effect")) << answer.dump();
        const Json& effect = answer["effect"];

        const auto row = knobs::FindEffectRow(c.id);
        ASSERT_TRUE(row);
        const knobs::Effects effects = *knobs::EffectsOf(
            c.id, OperationOf(c.set),
            c.start == Start::Default ? std::nullopt : std::optional<uint32_t>(1));
        EXPECT_EQ(effect["names"], Json(knobs::EffectNames(effects)));
        if (c.words) {
            EXPECT_EQ(effect["text"], c.words);
        }

        // Applied or saved: the board (hardware or a variable) holds something new. Cached,
        // ignored, staged, or nothing: the board is as it was.
        EXPECT_EQ(boardChanged, (effects & (knobs::kEffectApplied | knobs::kEffectSaved)) != 0);

        if (!answer.contains("block") && (effects & knobs::kEffectCached)) {
            ASSERT_FALSE(effect["readBack"].is_null());
            EXPECT_EQ(effect["readBack"]["value"], answer["value"]) << "cached in this process";
        }
        if (effects == 0 || (effects & (knobs::kEffectIgnored | knobs::kEffectStaged))) {
            EXPECT_EQ(effect["visibleChange"], false);
        }
        const Json fresh = Json::parse(Knobs({"get", id, "--board", after, "--json"}).out);
        if (c.fresh) {
            EXPECT_EQ(fresh["value"], *c.fresh) << fresh.dump();
            if (effects & (knobs::kEffectCached | knobs::kEffectReplaced)) {
                EXPECT_NE(fresh["value"], answer["value"]) << "gone in a new process";
            }
        } else {
            EXPECT_TRUE(answer.contains("block") || fresh["value"].is_null() ||
                        fresh["status"]["number"] != 1)
                << "a case without a fresh value must be unreadable: " << fresh.dump();
        }
    }
}

TEST_F(KnobsEffects, DramVoltageInVoltsIsAppliedAndSaysSo) {
    const Outcome run = Knobs({"set", "0x0302001B", "1.35V", "--apply"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("set 1350.00 mV (raw 70)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("effect: applied now; reads back 1350.00 mV (raw 70)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(KnobsEffects, ASetThatChangesNothingVisibleWarnsAndStrictFails) {
    const struct {
        std::vector<std::string> args;
        bool visible;
    } cases[] = {
        {{"set", "Fast Boot", "1"}, false},            // not saved: the item does nothing
        {{"set", "Fast Boot", "0", "--save"}, false},  // already 0: nothing to see
        {{"set", "BCLK Frequency", "7", "--apply"}, false},
        {{"set", "Fast Boot", "1", "--save"}, true},
        {{"set", "0x0302001B", "41", "--apply"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome plain = Knobs(c.args);
        EXPECT_EQ(plain.exitCode, 0) << plain.err;
        EXPECT_EQ(plain.err.find("changed nothing visible") != std::string::npos, !c.visible)
            << plain.err;
        std::vector<std::string> strict = c.args;
        strict.push_back("--strict");
        EXPECT_EQ(Knobs(strict).exitCode, c.visible ? 0 : 1);
        strict.push_back("--json");
        const Json json = KnobsJson(strict, c.visible ? 0 : 1);
        EXPECT_EQ(json["effect"]["visibleChange"], c.visible);
    }
}

// The low-speed switches' get reads the PWM/DC sense pin in `value` (their words are empty),
// and no get reads the low-speed control: a mode change shows in the value, a low-speed change
// is told as not read back, and neither is "nothing visible changed".
TEST_F(KnobsEffects, FanSwitchSetsSayWhatTheGetShowsAndWhatItCannot) {
    const struct {
        const char* item;
        const char* bytes;
        const char* effect;  // the effect line
        int32_t value;       // the mode read back: 1 PWM, 0 DC
        const char* notReadBack;
    } cases[] = {
        {"SYS Fan Low Speed Control Switch", "0,0",
         "  effect: applied now; reads back DC (raw 0, was PWM); the low-speed control (off) "
         "cannot be read back",
         0, "the low-speed control (off)"},
        {"SYS Fan Low Speed Control Switch", "1,1",
         "  effect: applied now; reads back PWM (raw 1, unchanged); the low-speed control (on) "
         "cannot be read back",
         1, "the low-speed control (on)"},
        {"AUX1 Fan Low Speed Control Switch", "0,1",
         "  effect: applied now; reads back PWM (raw 1, was DC); the low-speed control (off) "
         "cannot be read back",
         1, "the low-speed control (off)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + c.bytes);
        const std::string board = Path("switch.json").string();
        const Outcome text = Knobs(
            {"set", c.item, "--bytes", c.bytes, "--apply", "--strict", "--save-board", board});
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_NE(text.out.find(std::string(c.effect) + "\n"), std::string::npos) << text.out;
        const Json json =
            KnobsJson({"set", c.item, "--bytes", c.bytes, "--apply", "--strict", "--json"});
        EXPECT_EQ(json["effect"]["visibleChange"], true);
        EXPECT_EQ(json["effect"]["readBack"]["value"], c.value);
        EXPECT_EQ(json["effect"]["readBack"]["fanMode"], c.value == 1 ? "PWM" : "DC");
        EXPECT_EQ(json["effect"]["notReadBack"], c.notReadBack);
        // The saved board's get in a new process says the same mode in words.
        const Json get = KnobsJson({"get", c.item, "--board", board, "--json"});
        EXPECT_EQ(get["value"], c.value);
        EXPECT_EQ(get["fanMode"]["drive"], c.value == 1 ? "PWM" : "DC");
        EXPECT_TRUE(get["fanMode"]["lowSpeedControl"].is_null());
    }
    // A switch byte the item refuses is a failure, and no effect is told.
    const Outcome refused =
        Knobs({"set", "SYS Fan Low Speed Control Switch", "--bytes", "2,0", "--apply", "--strict"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out.find("effect:"), std::string::npos) << refused.out;
}

}  // namespace
}  // namespace knobs_cli
