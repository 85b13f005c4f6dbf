// Named boards, writing the default board to a file and a state file that a command loads and
// saves again, through the program as a user runs it.
#include "tests/tools/knobs_cli_fixture.h"

namespace knobs_cli {
namespace {

// Separates a command line that is refused, such as conflicting options, from a named board that
// does not exist.
constexpr int kExitUsage = 2;
constexpr int kExitNotFound = 3;

TEST_F(KnobsCli, BoardsListsTheNamedVariantsWithTheirDescriptions) {
    const Outcome text = Knobs({"boards"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("@default ", 0), 0u) << lines[0];
    // Looks for the line of one variant and then for the words in that line only. The space added
    // to the prefix keeps "@no-igd" from matching a longer name that starts the same way. A
    // variant that is not listed gives false.
    const auto has = [&](const std::string& prefix, const std::string& words) {
        for (const std::string& line : lines) {
            if (line.rfind(prefix + " ", 0) == 0) {
                return line.find(words) != std::string::npos;
            }
        }
        return false;
    };
    EXPECT_TRUE(has("@no-igd", "Integrated graphics disabled")) << text.out;
    EXPECT_TRUE(has("@no-efficient-cores", "Performance cores only")) << text.out;

    const Json json = KnobsJson({"boards", "--json"});
    ASSERT_TRUE(json.is_array());
    // Ties the two formats together: one array element for each line of text, with the default
    // board first in both.
    EXPECT_EQ(json.size(), lines.size());
    EXPECT_EQ(json[0]["name"], "@default");
}

TEST_F(KnobsCli, BoardAtNameStartsFromThatVariant) {
    // The answer to get does not show which board was used, so the board is saved as well and
    // recognised by its description.
    const std::string saved = Path("no-igd.json").string();
    const Outcome run = Knobs({"--board", "@no-igd", "get", "Fast Boot", "--save-board", saved});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Json::parse(ReadFile(saved))["description"],
              "Integrated graphics disabled and device 0:2.0 absent");

    const Outcome unknown = Knobs({"--board", "@no-such-board", "get", "Fast Boot"});
    EXPECT_EQ(unknown.exitCode, kExitNotFound);
    EXPECT_NE(unknown.err.find("unknown board variant \"no-such-board\""), std::string::npos)
        << unknown.err;
    // The message must also point to the command that lists the valid names.
    EXPECT_NE(unknown.err.find("knobs boards"), std::string::npos) << unknown.err;
}

TEST_F(KnobsCli, BoardSaveWritesTheBoardAndRefusesAnExistingFileUnlessForced) {
    const std::string file = Path("board.json").string();
    ASSERT_EQ(Knobs({"board", "save", file}).exitCode, 0);
    const Json saved = Json::parse(ReadFile(file));
    EXPECT_EQ(saved["name"], "default");
    // The file is a complete board that the tools read back.
    EXPECT_EQ(KnobsJson({"get", "Fast Boot", "--board", file, "--json"})["value"], 0);

    // Replaces the board with text that is not JSON, so even a save of the same default board
    // would show as a change.
    std::ofstream(file, std::ios::trunc) << "keep me";
    const Outcome refused = Knobs({"board", "save", file});
    EXPECT_EQ(refused.exitCode, kExitUsage);
    EXPECT_NE(refused.err.find("exists"), std::string::npos) << refused.err;
    // A refusal must leave the content alone, not just return an error after emptying the file.
    EXPECT_EQ(ReadFile(file), "keep me");

    // Saves a different board than the first time, so the description proves that the file was
    // really replaced.
    ASSERT_EQ(Knobs({"--board", "@no-igd", "board", "save", file, "--force"}).exitCode, 0);
    EXPECT_EQ(Json::parse(ReadFile(file))["description"],
              "Integrated graphics disabled and device 0:2.0 absent");
}

TEST_F(KnobsCli, AStateFileIsCreatedLoadedAndSavedAgain) {
    const std::string state = Path("state.json").string();
    ASSERT_FALSE(fs::exists(state));
    // Reading is enough to create the file: the command saves its state even though it changed no
    // item.
    EXPECT_EQ(KnobsJson({"get", "Fast Boot", "--state", state, "--json"})["value"], 0);
    ASSERT_TRUE(fs::exists(state)) << "a missing state file starts from the default board";

    // The next command is a separate call, so the 1 it reads has to come from the state file. The
    // call after it names no state file and must still read 0.
    ASSERT_EQ(Knobs({"set", "Fast Boot", "1", "--save", "--state", state}).exitCode, 0);
    EXPECT_EQ(KnobsJson({"get", "Fast Boot", "--state", state, "--json"})["value"], 1);
    EXPECT_EQ(KnobsJson({"get", "Fast Boot", "--json"})["value"], 0) << "the default is untouched";

    // The file exists and has just been loaded, so the usage error comes from giving both options
    // together.
    const Outcome both = Knobs({"get", "Fast Boot", "--state", state, "--board", state});
    EXPECT_EQ(both.exitCode, kExitUsage) << both.err;
}

}  // namespace
}  // namespace knobs_cli
