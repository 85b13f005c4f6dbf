// knobs defaults reads and writes nothing; knobs restore sets back what a dump of the same
// board recorded, only with --save or --apply, and refuses another board's dump.
#include <fstream>
#include <set>

#include "knobs_cli_fixture.h"

namespace {

using namespace knobs_cli;

// The board's state without what moves while it is only read: the clock and the energy
// counter that the package draw advances.
Json Resting(const fs::path& board) {
    // Apply this to both sides of a comparison. Any knobs run in between reads the board and moves
    // these two values, so comparing the raw files would report a change even when no setting was
    // touched.
    Json state = Json::parse(ReadFile(board));
    state.erase("clockUs");
    state["msrs"].erase("0x00000611");
    return state;
}

// Callers pass the stderr of a run started with --mailbox-log. Without that flag a missing command
// line would prove nothing.
bool SentAWrite(const std::string& mailboxLog) {
    return mailboxLog.find("mailbox: command 0x80000007") != std::string::npos;
}

TEST_F(KnobsCli, DefaultsListsSettingsOffTheirPublishedDefaultAndWritesNothing) {
    const std::string before = Path("before.json").string();
    const std::string after = Path("after.json").string();
    // The saved board is the baseline. The next run starts from this very file, so a difference in
    // after.json can come only from the defaults command itself.
    ASSERT_EQ(Knobs({"board", "save", before}).exitCode, 0);
    const Outcome text =
        Knobs({"--board", before, "defaults", "--save-board", after, "--mailbox-log"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_FALSE(SentAWrite(text.err));
    EXPECT_EQ(Resting(after), Resting(before));
    // Ratios here read as raw + 8: raw 42 is x50, and the default x8 is raw 0.
    EXPECT_NE(text.out.find("030600FD CPU Cache Ratio: x50 (raw 42), published default x8"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("03020027 Actual VRM Core Voltage: 1200 mV (raw 120), published "
                            "default 600 mV"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("nothing was written"), std::string::npos);
    EXPECT_NE(text.out.find("unable to start"), std::string::npos);

    const Json doc = KnobsJson({"defaults", "--json"});
    EXPECT_EQ(doc["written"], false);
    std::set<std::string> ids;
    // Listing an item whose value equals its default would be an error of its own, so each entry
    // is checked while its id is collected for the lookups below.
    for (const Json& entry : doc["differ"]) {
        ids.insert(entry["id"].get<std::string>());
        EXPECT_NE(entry["value"], entry["defaultValue"]) << entry.dump();
    }
    // Settings at their default, readings and hidden items are not listed.
    EXPECT_EQ(ids.count("0x10080003"), 0u) << "Fast Boot reads its default";
    EXPECT_EQ(ids.count("0x06030012"), 0u) << "a sensor is no setting";
    EXPECT_EQ(ids.count("0x03060013"), 0u) << "the staged ratio item is hidden";
    EXPECT_EQ(ids.count("0x030D0012"), 1u) << "a value list entry off its own default";
    // A set to the published default makes the setting drop out.
    const std::string state = Path("state.json").string();
    // The state file carries the saved ratio over to the next process, which would otherwise start
    // from a board that never saw the set.
    ASSERT_EQ(Knobs({"--state", state, "set", "CPU Cache Ratio", "x8", "--save"}).exitCode, 0);
    const Outcome later = Knobs({"--state", state, "defaults"});
    // The search leaves out the value, so the item being listed at any ratio fails the test.
    EXPECT_EQ(later.out.find("030600FD CPU Cache Ratio"), std::string::npos) << later.out;
}

TEST_F(KnobsCli, RestoreSetsBackThreeChangedSettingsOnlyWhenTold) {
    const std::string state = Path("state.json").string();
    const std::string snapshot = Path("snapshot.json").string();
    // Taken before the changes below and from the same state file, so it records the values that
    // restore has to bring back.
    const Outcome dump = Knobs({"--state", state, "dump", "--json"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // The temporary stream is closed at the end of this statement, so the snapshot is complete
    // before a later process reads it.
    std::ofstream(snapshot) << dump.out;
    const std::vector<std::vector<std::string>> changes = {
        {"set", "Fast Boot", "Auto", "--save"},  // answered ITEM_STATUS_DEFAULT in the snapshot
        {"set", "CPU Cache Ratio", "x45", "--save", "--apply"},
        {"set", "Global Core SVID Voltage", "--pairs", "0=-50mV", "--save", "--apply"},
    };
    // Each list is copied because the state option is put in front of it. After that insert,
    // args[3] is the setting's name, which labels a failure.
    for (auto args : changes) {
        args.insert(args.begin(), {"--state", state});
        ASSERT_EQ(Knobs(args).exitCode, 0) << args[3];
    }
    const Json changed = Resting(state);

    // Without --save or --apply: the three are listed and nothing is sent.
    const Outcome dry = Knobs({"--state", state, "restore", snapshot, "--mailbox-log"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_FALSE(SentAWrite(dry.err));
    EXPECT_EQ(Resting(state), changed);
    // The offset index counts one step per millivolt with 999 as zero, so -50 mV is 949. Each
    // expected line ends in a newline, so extra text after the new value fails too.
    for (const char* line : {"would set 10080003 Fast Boot: Auto (raw 1) -> Disabled (raw 0)\n",
                             "would set 030600FD CPU Cache Ratio: x45 (raw 37) -> x50 (raw 42)\n",
                             "would set 030D0012 Global Core SVID Voltage: offset -50 mV (index "
                             "949) -> offset 0 mV (index 999)\n"}) {
        EXPECT_NE(dry.out.find(line), std::string::npos) << line << dry.out;
    }
    const Json listed = KnobsJson({"--state", state, "restore", snapshot, "--json"});
    EXPECT_EQ(listed["sent"], false);
    EXPECT_EQ(listed["items"].size(), 3u) << listed.dump();
    EXPECT_EQ(Resting(state), changed);

    // One of the two flags is enough to make restore send, even for the settings that were changed
    // with both.
    const Outcome saved = Knobs({"--state", state, "restore", snapshot, "--save"});
    ASSERT_EQ(saved.exitCode, 0) << saved.out << saved.err;
    // Matching this as one string also fixes the order: the announced change, then the result of
    // the set, then its effect.
    EXPECT_NE(saved.out.find("10080003 Fast Boot: Auto (raw 1) -> Disabled (raw 0)\n10080003 "
                             "Fast Boot: set Disabled (raw 0), operation ITEM_OPERATION_SAVE, "
                             "ITEM_STATUS_OK (1)\n  effect: saved for the next boot"),
              std::string::npos)
        << saved.out;
    EXPECT_NE(saved.out.find("3 setting(s) set back"), std::string::npos) << saved.out;
    // Every recorded setting reads as in the snapshot again.
    const Json now = KnobsJson({"--state", state, "dump", "--json"});
    const Json then = Json::parse(dump.out);
    for (const char* id : {"0x10080003", "0x030600FD", "0x030D0012"}) {
        // Both dumps are indexed with the same i, which relies on one board listing its items in
        // the same order each time.
        for (size_t i = 0; i < then["items"].size(); ++i) {
            if (then["items"][i]["id"] == id) {
                EXPECT_EQ(now["items"][i]["value"], then["items"][i]["value"]) << id;
                // An item without a words block gives null on both sides and so compares equal; a
                // block present in only one dump fails.
                EXPECT_EQ(now["items"][i].value("words", Json()),
                          then["items"][i].value("words", Json()))
                    << id;
            }
        }
    }
    // A second restore finds no difference left, so it has nothing to list even though it may
    // write.
    const Json again = KnobsJson({"--state", state, "restore", snapshot, "--save", "--json"});
    EXPECT_TRUE(again["items"].empty()) << again.dump();
}

TEST_F(KnobsCli, RestoreRefusesAnotherBoardsSnapshotAndFilesThatAreNoDump) {
    const std::string snapshot = Path("snapshot.json").string();
    const Outcome dump = Knobs({"dump", "--json"});
    ASSERT_EQ(dump.exitCode, 0);
    std::ofstream(snapshot) << dump.out;
    const std::string notDump = Path("not-a-dump.json").string();
    // This is valid JSON with an items member of the wrong type, so parsing succeeds and the check
    // of the shape has to refuse it.
    std::ofstream(notDump) << R"({"items": 3})";
    const struct {
        const char* board;
        std::string file;
        const char* reason;
    } cases[] = {
        {"@no-efficient-cores", snapshot, "is of another board: it holds 93 items"},
        {"@six-performance-cores", snapshot, "is of another board: 0x0B060080 \"PPT Ctrl\""},
        {"@default", notDump, "is not a knobs dump --json"},
        {"@default", Path("missing.json").string(), "cannot read snapshot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        // Both write flags are given, so the refusal can't be explained by a dry run. The exit
        // code, the empty stdout and the closing message are the same for each reason.
        const Outcome run = Knobs({"--board", c.board, "restore", c.file, "--save", "--apply"});
        EXPECT_EQ(run.exitCode, 3) << run.out;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was sent"), std::string::npos) << run.err;
    }
}

}  // namespace
