// Board files that are not valid profiles, through both tools as a user runs them: each is
// refused with a message that names the fault and exit code 3, never a crash.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

// These tests write board files into a scratch folder, run knobs and romflash-tool on them as
// child processes, and judge the programs by exit code, standard output and standard error alone.
// A table of broken files goes through both tools, each row with the text its refusal must
// contain. The other tests cover the size limit, a small good file, a file with 40000 keys whose
// saved copy is parsed again, and bad bytes on the command line. The fixture gives each test its
// own folder and runs the tools without the two environment variables it drops.
constexpr int kExitBoardFile = 3;
// RunProgram reports a child killed by a signal as 128 plus the signal number, so a segmentation
// fault (11) shows up as 139. A code below 128 means the program ended by itself.
constexpr int kFirstSignalExit = 128;

class BoardFileCli : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is returned and a child opens the file. Binary mode keeps bytes such as
        // 0xFF as they are.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }
    testsupport::ProgramRun Run(const char* binary, std::vector<std::string> args) const {
        args.insert(args.begin(), binary);
        return testsupport::RunProgram(dir_, args, {"VBOARD_TRACE=", "KNOBS_PLUGIN="});
    }

    // This must stay declared before dir_: members are initialised in declaration order and dir_
    // copies its path from here. The folder is removed when the fixture goes away, so no test sees
    // another's files.
    testsupport::ScratchFolder scratch_{"board-file-cli"};
    const fs::path dir_ = scratch_.Dir();
};

// The text is a std::string because two rows build theirs at run time, and the message is only a
// fragment, so the words around it are free to change.
struct BadFile {
    const char* name;
    std::string text;
    const char* message;  // what stderr must say
};

std::vector<BadFile> BadFiles() {
    // As many closing as opening brackets follow, so the text is well-formed JSON and only its
    // depth can be the reason for refusing it.
    const size_t levels = 100000;
    // Several rows sit just past a limit or hide a repeat: 0x10000000000000000 is 2^64, one more
    // than 64 bits hold, and 0x100000000 is one more than 0xFFFFFFFF. 225 is 14 * 16 + 1, so it is
    // the same register as 0xE1.
    return {
        {"twice", R"({"clockUs": 5, "clockUs": 6})", "key \"clockUs\" is given twice"},
        {"twice-nested", R"({"acpi": {"ramb": false, "ramb": true}})",
         "key \"ramb\" is given twice"},
        {"trailing-letters", R"({"clockUs": "12abc"})", "\"12abc\" is not a number"},
        {"negative", R"({"power": {"loadMilliwatts": -5}})",
         "power.loadMilliwatts: expected a non-negative"},
        {"negative-text", R"({"smbus": {"transactionUs": "-5"}})", "\"-5\" is not a number"},
        {"fraction", R"({"clockUs": 1.5})", "profile.clockUs: expected a non-negative"},
        {"overflow", R"({"clockUs": 1e400})", "number overflow"},
        {"hex-too-long", R"({"clockUs": "0x10000000000000000"})", "is not a number"},
        {"not-utf8", "{\"name\": \"\xff\xfe\"}", "ill-formed UTF-8"},
        {"deep", std::string(levels, '[') + std::string(levels, ']'), "nested deeper than"},
        {"deep-objects",
         R"({"acpi": )" + std::string(levels, '[') + "1" + std::string(levels, ']') + "}",
         "nested deeper than"},
        {"unknown-key", R"({"acpi": {"rambb": false}})", "unknown key \"rambb\""},
        // The flash section's numbers are as strict as the others.
        {"power-cut-letters", R"({"flash": {"faults": {"powerCutAfter": "12abc"}}})",
         "flash.faults.powerCutAfter: \"12abc\" is not a number"},
        {"power-cut-negative", R"({"flash": {"faults": {"powerCutAfter": "-1"}}})",
         "flash.faults.powerCutAfter: \"-1\" is not a number"},
        {"seed-wide", R"({"flash": {"faults": {"seed": "0x100000000"}}})",
         "flash.faults.seed: value 0x100000000 is larger than 0xFFFFFFFF"},
        {"block-offset-wide", R"({"flash": {"blocks": {"0xFFFFFFFFFFFFF000": ""}}})",
         "flash.blocks.0xFFFFFFFFFFFFF000: value"},
        // One number in two spellings is one key given twice.
        {"msr-twice", R"({"msrs": {"0x1A0": "0x1", "0x01a0": "0x2"}})",
         "msrs.0x01a0: 0x1A0 is given twice (also as \"0x1A0\")"},
        {"register-twice", R"({"cooling": {"superIo": {"0x0D": {"0xE1": 1, "225": 0}}}})",
         "cooling.superIo.0x0D.225: 0xE1 is given twice (also as \"0xE1\")"},
    };
}

TEST_F(BoardFileCli, BothToolsRefuseABrokenBoardFileWithExitThree) {
    for (const BadFile& bad : BadFiles()) {
        const std::string path = Write(std::string(bad.name) + ".json", bad.text);
        const testsupport::ProgramRun knobs =
            Run(KNOBS_BINARY, {"--board", path, "get", "0x06030012"});
        const testsupport::ProgramRun tool = Run(ROMFLASH_TOOL_BINARY, {"--board", path, "info"});
        for (const testsupport::ProgramRun* run : {&knobs, &tool}) {
            const char* which = run == &knobs ? "knobs" : "romflash-tool";
            EXPECT_EQ(run->exitCode, kExitBoardFile) << which << " " << bad.name << "\n"
                                                     << run->err;
            // The message has to name the file as well as the fault. Standard output must stay
            // empty, so a script that reads it never takes part of an answer for a whole one.
            EXPECT_NE(run->err.find(path), std::string::npos) << which << " " << bad.name;
            EXPECT_NE(run->err.find(bad.message), std::string::npos)
                << which << " " << bad.name << ": " << run->err;
            EXPECT_EQ(run->out, "") << which << " " << bad.name;
        }
    }
}

TEST_F(BoardFileCli, AHugeBoardFileIsRefusedBeforeItIsRead) {
    // 65 << 20 is 68157440 bytes of text, 1 MiB over the limit of 67108864. The JSON around it is
    // well formed, so the size is what gets it refused.
    const std::string path =
        Write("huge.json", "{\"description\": \"" + std::string(65u << 20, 'a') + "\"}");
    for (const char* binary : {KNOBS_BINARY, ROMFLASH_TOOL_BINARY}) {
        const bool knobs = std::string(binary) == KNOBS_BINARY;
        const testsupport::ProgramRun run = Run(binary, {"--board", path, knobs ? "list" : "info"});
        EXPECT_EQ(run.exitCode, kExitBoardFile) << binary << "\n" << run.err;
        EXPECT_NE(run.err.find("is larger than 64 MiB"), std::string::npos) << run.err;
    }
}

// The counterpart of the refusals: a tool that turned down every file would pass those tests but
// fail here. It also shows that a number may be given as text, "0x10" being 16.
TEST_F(BoardFileCli, ASmallValidFileStillLoadsInBothTools) {
    const std::string path = Write("small.json", R"({"acpi": {"ramb": true}, "clockUs": "0x10"})");
    EXPECT_EQ(Run(KNOBS_BINARY, {"--board", path, "get", "0x06030012"}).exitCode, 0);
    EXPECT_EQ(Run(ROMFLASH_TOOL_BINARY, {"--board", path, "info"}).exitCode, 0);
}

// An object of many keys loads whole (the reader appends members without searching them),
// and a saved board keeps every one.
TEST_F(BoardFileCli, ABoardOfFortyThousandMsrsLoadsAndSavesEveryOne) {
    // The keys run from 0x40000000 to 0x40009C3F. Starting this high lets the count at the end
    // tell them from lower-numbered keys in the saved board.
    constexpr uint32_t kFirst = 0x40000000;
    constexpr uint32_t kCount = 40000;
    std::string text = "{\"msrs\": {";
    for (uint32_t i = 0; i < kCount; ++i) {
        // The longest member, a comma and space, the quoted key, a colon and space and 39999,
        // takes 21 characters and the end mark, so it is not cut off.
        char member[40];
        std::snprintf(member, sizeof member, "%s\"0x%08X\": %u", i == 0 ? "" : ", ", kFirst + i, i);
        text += member;
    }
    const std::string path = Write("many.json", text + "}}");
    const std::string saved = (dir_ / "saved.json").string();
    const testsupport::ProgramRun run =
        Run(KNOBS_BINARY, {"--board", path, "--save-board", saved, "get", "0x06030012"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::ifstream file(saved);
    const nlohmann::json board = nlohmann::json::parse(file);
    // Sampling every 997th key checks 41 of them. The values went in as decimal numbers and come
    // back as 16-digit hex text: 997 is saved as "0x00000000000003E5".
    for (uint32_t i = 0; i < kCount; i += 997) {
        char key[16];
        std::snprintf(key, sizeof key, "0x%08X", kFirst + i);
        ASSERT_TRUE(board["msrs"].contains(key)) << key;
        char value[24];
        std::snprintf(value, sizeof value, "0x%016X", i);
        EXPECT_EQ(board["msrs"][key], value) << key;
    }
    size_t ours = 0;
    for (const auto& item : board["msrs"].items()) {
        // Base 16 accepts the 0x prefix of the keys. The total catches a lost key that the samples
        // above skipped.
        ours += std::stoul(item.key(), nullptr, 16) >= kFirst ? 1 : 0;
    }
    EXPECT_EQ(ours, kCount);
    EXPECT_EQ(Run(ROMFLASH_TOOL_BINARY, {"--board", path, "info"}).exitCode, 0);
}

// Bytes that are not UTF-8 in what the user typed end up in the JSON answer as U+FFFD.
TEST_F(BoardFileCli, KnobsJsonAnswersTextThatIsNotUtf8) {
    // One case has the bad byte in the item name, the other in the board path. The literal is
    // split after \xff because the compiler would otherwise read a, b and c as more hex digits of
    // the escape.
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"--json", "get",
          "\xff"
          "abc"}},
        {{"--json", "--board", (dir_ / "\xff.json").string(), "get", "0x06030012"}},
    };
    for (const auto& c : cases) {
        const testsupport::ProgramRun run = Run(KNOBS_BINARY, c.args);
        EXPECT_LT(run.exitCode, kFirstSignalExit) << run.err;
        EXPECT_NE(run.exitCode, 0);
        // Parsing text that is not JSON would throw, so the output is checked first. The three
        // bytes searched for below are U+FFFD in UTF-8.
        ASSERT_TRUE(nlohmann::json::accept(run.out)) << run.out << run.err;
        const std::string message = nlohmann::json::parse(run.out)["error"]["message"];
        EXPECT_NE(message.find("\xEF\xBF\xBD"), std::string::npos) << run.out;
    }
}

}  // namespace
