// romflash-tool's progress and summary as a user reads them: the region being written and the
// modelled time left, a bar on a terminal that is not redrawn for every block, only what the
// board really did after a power cut or a silent firmware service, and JSON that stays UTF-8
// whatever bytes a path holds. Each case runs the built programs as child processes.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "tests/support/program_run.h"

#include "sim/vboard/board.h"
#include "sim/vboard/flash_facts.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testsupport::ProgramRun;

constexpr uint32_t kBlock = 0x1000;

// A progress line away from a terminal: "writing REGION (DONE/TOTAL blocks, SECONDS s left)".
struct ProgressLine {
    std::string region;
    uint32_t done;
    uint32_t total;
    double secondsLeft;
};

std::vector<ProgressLine> ProgressLines(const std::string& err) {
    static const std::regex line(R"(^writing ([A-Z_]+) \((\d+)/(\d+) blocks, ([0-9.]+) s left\)$)");
    std::vector<ProgressLine> lines;
    std::istringstream in(err);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            lines.push_back(
                {m[1], uint32_t(std::stoul(m[2])), uint32_t(std::stoul(m[3])), std::stod(m[4])});
        }
    }
    return lines;
}

std::string RegionOf(uint32_t offset) {
    for (const auto& area : vboard::flashhw::kFlashAreas) {
        if (offset >= area.offset && offset - area.offset < area.size) {
            return area.name;
        }
    }
    return "";
}

// The flash of a saved board file.
std::vector<uint8_t> FlashOf(const fs::path& boardFile) {
    return vboard::Board::Create(vboard::Board::LoadProfileFile(boardFile.string()))
        ->Flash()
        .Image();
}

// Regions in which two flash images differ.
std::set<std::string> RegionsDiffering(const std::vector<uint8_t>& a,
                                       const std::vector<uint8_t>& b) {
    std::set<std::string> regions;
    for (uint32_t at = 0; at < a.size(); at += kBlock) {
        if (!std::equal(a.begin() + at, a.begin() + at + kBlock, b.begin() + at)) {
            regions.insert(RegionOf(at));
        }
    }
    return regions;
}

class ToolProgress : public ::testing::Test {
protected:
    fs::path Path(const std::string& name) const { return dir_ / name; }

    std::vector<std::string> Env() const {
        return {"ROMFLASH_STATE_DIR=" + (dir_ / "state").string()};
    }
    ProgramRun Run(const char* binary, std::vector<std::string> args) const {
        args.insert(args.begin(), binary);
        return testsupport::RunProgram(
            dir_, std::move(args), {"VBOARD_TRACE=", "ROMFLASH_LIBRARY=", "ROMFLASH_STATE_DIR="},
            Env());
    }
    ProgramRun Tool(std::vector<std::string> args) const {
        return Run(ROMFLASH_TOOL_BINARY, std::move(args));
    }
    // fwimage NAME.bin --board-image OPTIONS, wrapped into NAME.cap.
    fs::path Capsule(const std::string& name, std::vector<std::string> options) const {
        const fs::path image = Path(name + ".bin");
        const fs::path capsule = Path(name + ".cap");
        options.insert(options.begin(), {image.string(), "--board-image"});
        EXPECT_EQ(Run(FWIMAGE_BINARY, options).exitCode, 0);
        EXPECT_EQ(Run(MKCAP_BINARY, {image.string(), capsule.string()}).exitCode, 0);
        return capsule;
    }
    fs::path BoardWithFaults(const std::string& name, const Json& faults) const {
        const fs::path file = Path(name);
        std::ofstream(file) << Json{{"flash", {{"faults", faults}}}}.dump();
        return file;
    }
    static Json Parse(const ProgramRun& run) {
        EXPECT_TRUE(Json::accept(run.out)) << run.out << run.err;
        return Json::accept(run.out) ? Json::parse(run.out) : Json::object();
    }

    testsupport::ScratchFolder scratch_{"romflash-progress"};
    const fs::path dir_ = scratch_.Dir();
};

TEST_F(ToolProgress, LinesNameEachWrittenRegionWithTheModelledTimeLeft) {
    const fs::path capsule = Capsule("new", {"--change-region", "FV_DATA"});
    const ProgramRun run = Tool({"--json", "update", capsule.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Json j = Parse(run);
    const std::vector<ProgressLine> lines = ProgressLines(run.err);
    ASSERT_FALSE(lines.empty()) << run.err;

    // One line each time the update moves on to another region, not one per block.
    std::vector<std::string> named;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            EXPECT_NE(lines[i].region, lines[i - 1].region);
            EXPECT_GE(lines[i].done, lines[i - 1].done);
            EXPECT_LE(lines[i].secondsLeft, lines[i - 1].secondsLeft);
        }
        EXPECT_EQ(lines[i].total, j["blocksToHandle"]);
        if (std::find(named.begin(), named.end(), lines[i].region) == named.end()) {
            named.push_back(lines[i].region);
        }
    }
    EXPECT_EQ(Json(named), j["regionsWritten"]);
    EXPECT_NE(std::find(named.begin(), named.end(), "FV_DATA"), named.end());
    for (const char* locked : vboard::flashhw::kDescriptorLockedAreas) {
        EXPECT_EQ(std::find(named.begin(), named.end(), locked), named.end()) << locked;
    }
    // The first line comes after the first sector erase; the time left then runs down to none.
    const double chip = j["chipSeconds"];
    EXPECT_NEAR(lines.front().secondsLeft, chip - 0.045, 0.06);
    EXPECT_EQ(lines.back().secondsLeft, 0.0);
    // In text the summary names the regions too.
    const ProgramRun text = Tool({"update", capsule.string()});
    EXPECT_NE(text.out.find("regions written: FV_US_MAIN, FV_DATA, "), std::string::npos)
        << text.out;
}

// The time the check announces is the time the chip then takes, whatever the update writes.
TEST_F(ToolProgress, CheckAnnouncesTheChipTimeTheUpdateTakes) {
    struct Case {
        std::string name;
        std::vector<std::string> image;
        const char* flags;
    };
    const std::vector<Case> cases = {
        {"data", {"--change-region", "FV_DATA"}, "0"},
        {"same", {}, "0"},
        // A copy that differs is erased whole and written anew; the other is left alone.
        {"nvram", {"--change-region", "NVRAM"}, "0"},
        {"spread", {"--change-fraction", "0.3", "--seed", "7"}, "0"},
        {"backup", {"--change-fraction", "0.3"}, "0x400"},
        {"partial", {"--change-fraction", "0.5"}, "0x1900"},
        {"partialNv", {"--change-fraction", "0.5"}, "0x900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path capsule = Capsule(c.name, c.image);
        const fs::path board = Path(c.name + ".json");
        const Json check = Parse(Tool({"--json", "--flags", c.flags, "check", capsule.string()}));
        const Json update = Parse(Tool({"--json", "--flags", c.flags, "--save-board",
                                        board.string(), "update", capsule.string()}));
        ASSERT_EQ(update["result"]["code"], 0) << update;
        EXPECT_NEAR(check["expectedChipSeconds"].get<double>(), update["chipSeconds"], 1e-6);
        EXPECT_NEAR(update["expectedChipSeconds"].get<double>(), update["chipSeconds"], 1e-6);
        // Once more over the flash the update left.
        const Json again = Parse(Tool(
            {"--json", "--flags", c.flags, "--board", board.string(), "update", capsule.string()}));
        EXPECT_NEAR(again["expectedChipSeconds"].get<double>(), again["chipSeconds"], 1e-6);
    }
    const ProgramRun text = Tool({"check", Path("data.cap").string()});
    EXPECT_NE(text.out.find("the update keeps the real chip busy for about 14.1 s"),
              std::string::npos)
        << text.out;
}

// After the board stops answering, the library counts on through blocks nothing wrote: neither
// the progress nor the summary may name them.
TEST_F(ToolProgress, AfterTheBoardStopsAnsweringOnlyWhatItDidIsNamed) {
    const fs::path capsule = Capsule("new", {"--change-region", "FV_DATA"});
    const std::vector<uint8_t> start = FlashOf(BoardWithFaults("plain.json", Json::object()));
    struct Case {
        const char* name;
        Json faults;
    };
    const std::vector<Case> cases = {
        {"cut", {{"powerCutAfter", 300}}},
        {"silent", {{"serviceSilent", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path board = BoardWithFaults(std::string(c.name) + ".json", c.faults);
        const fs::path saved = Path(std::string(c.name) + "-saved.json");
        const fs::path steps = Path(std::string(c.name) + "-steps.jsonl");
        const ProgramRun run =
            Tool({"--json", "--board", board.string(), "--save-board", saved.string(), "update",
                  capsule.string(), "--no-restore", "--step-log", steps.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const Json j = Parse(run);
        const std::set<std::string> changed = RegionsDiffering(start, FlashOf(saved));

        const std::vector<std::string> written = j["regionsWritten"];
        EXPECT_EQ(std::set<std::string>(written.begin(), written.end()), changed);
        std::set<std::string> named;
        for (const ProgressLine& line : ProgressLines(run.err)) {
            named.insert(line.region);
        }
        EXPECT_EQ(named, changed) << run.err;

        const Json& stop = j["boardStoppedAnswering"];
        ASSERT_TRUE(stop.is_object()) << j;
        const uint32_t handled = stop["handled"];
        // The blocks handled are those the library had counted down when the chip carried out
        // its last erase or program: a new erase or write record each (a skipped block repeats
        // the record before it).
        const uint64_t operations =
            j["counts"]["erased"].get<uint64_t>() + j["counts"]["programmed"].get<uint64_t>();
        uint32_t expected = 0;
        uint64_t seen = 0;
        Json previous;
        std::ifstream log(steps);
        for (std::string line; seen < operations && std::getline(log, line);) {
            Json record = Json::parse(line);
            const uint32_t count = record["blockCount"];
            record.erase("blockCount");
            const bool changes = record["command"] == 0x22 || record["command"] == 0x23;
            if (changes && record != previous && ++seen == operations) {
                expected = j["blocksToHandle"].get<uint32_t>() - count;
            }
            previous = record;
        }
        EXPECT_EQ(seen, operations);
        EXPECT_EQ(handled, expected);
        EXPECT_LT(handled, j["blocksToHandle"].get<uint32_t>());
        EXPECT_GE(handled, j["counts"]["blocksWritten"].get<uint32_t>());
        EXPECT_NE(
            run.err.find("the board stopped answering (" + std::to_string(handled) + "/" +
                         std::to_string(j["blocksToHandle"].get<uint32_t>()) + " blocks handled)"),
            std::string::npos)
            << run.err;
        // No progress line after the board stopped.
        EXPECT_EQ(run.err.find("writing ", run.err.find("the board stopped answering")),
                  std::string::npos)
            << run.err;
        // The library's verify error is about a block the board did not write: no region.
        EXPECT_FALSE(j["verifyFailure"].contains("region")) << j;
        EXPECT_TRUE(j["counts"]["skipped"].is_null());
        if (changed.empty()) {
            EXPECT_EQ(handled, 0u);
            EXPECT_FALSE(stop.contains("lastWritten"));
        } else {
            // The last block the board wrote is the highest one of the cut region that changed.
            const std::vector<uint8_t> now = FlashOf(saved);
            const uint32_t last =
                std::stoul(stop["lastWritten"]["offset"].get<std::string>(), nullptr, 16);
            EXPECT_EQ(stop["lastWritten"]["region"], RegionOf(last));
            EXPECT_FALSE(std::equal(start.begin() + last, start.begin() + last + kBlock,
                                    now.begin() + last));
            EXPECT_TRUE(std::equal(start.begin() + last + kBlock, start.begin() + last + 2 * kBlock,
                                   now.begin() + last + kBlock));
        }
    }
    const ProgramRun text =
        Tool({"--board", Path("silent.json").string(), "update", capsule.string(), "--no-restore"});
    EXPECT_NE(text.out.find("regions written: none\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("the board stopped answering after 0 of "), std::string::npos);
    EXPECT_EQ(text.out.find(" in region "), std::string::npos) << text.out;
}

// The program with standard error on a terminal (standard output to a file), as a user runs it.
struct TerminalRun {
    int exitCode = -1;
    std::string terminal;  // what the terminal received
    double seconds = 0;    // of the host's clock, start to end
};

TerminalRun RunOnTerminal(const fs::path& dir, std::vector<std::string> argv,
                          const std::vector<std::string>& extraEnv) {
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    const std::string terminal = ptsname(master);
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("VBOARD_TRACE=", 0) != 0 && text.rfind("ROMFLASH_", 0) != 0) {
            env.push_back(text);
        }
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argp;
    for (auto& a : argv) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);
    const std::string outPath = (dir / "terminal-stdout").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addclose(&actions, master);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(master);
        ADD_FAILURE() << "cannot start " << argp[0];
        return run;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO once the program closed the terminal's last handle
        }
        run.terminal.append(buffer, size_t(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(master);
    return run;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(ToolProgress, OnATerminalTheBarIsRedrawnAtMostTenTimesASecond) {
    // Every block of the written regions changed: thousands of step records.
    const fs::path capsule = Capsule("all", {"--change-fraction", "1"});
    const TerminalRun run =
        RunOnTerminal(dir_, {ROMFLASH_TOOL_BINARY, "update", capsule.string()}, Env());
    ASSERT_EQ(run.exitCode, 0) << run.terminal;
    const size_t draws = Count(run.terminal, "\r[");
    // The first draw, one per tenth of a second after it, and the closing one.
    EXPECT_GE(draws, 2u) << run.terminal;
    EXPECT_LE(double(draws), 2 + 10 * run.seconds) << draws << " draws in " << run.seconds << " s";
    // Each draw names where the update writes and the modelled time left; the last one is done.
    const std::string bar = run.terminal.substr(run.terminal.rfind("\r["));
    EXPECT_NE(bar.find("] 2773/2773 blocks, 0.0 s left  FV_US_MAIN"), std::string::npos) << bar;
    EXPECT_NE(run.terminal.find(" s left  FV_"), std::string::npos) << run.terminal;
    // Away from a terminal the same update gives lines, not one per block.
    const ProgramRun plain = Tool({"update", capsule.string()});
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err.find("\r"), std::string::npos);
    EXPECT_LE(ProgressLines(plain.err).size(), vboard::flashhw::kFlashAreaCount + 1) << plain.err;
}

// Bytes that are not UTF-8 in a path (a name made on a system with another encoding) reach the
// tool's JSON in error messages and in the paths it reports.
TEST_F(ToolProgress, JsonStaysUtf8WhateverBytesAPathHolds) {
    const std::string odd = "b\xFF\xFE-\xE9t\xC3";  // invalid bytes and a cut-off sequence
    const std::string replaced = "b\xEF\xBF\xBD\xEF\xBF\xBD-\xEF\xBF\xBDt\xEF\xBF\xBD";
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const std::vector<Case> cases = {
        {{"--json", "--board", Path(odd + ".json").string(), "info"}, 3},
        {{"--json", "check", Path(odd + ".cap").string()}, 3},
        {{"--json", "--flags", odd, "info"}, 2},
        {{"--json", "--no-such-" + odd, "info"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ProgramRun run = Tool(c.args);
        EXPECT_EQ(run.exitCode, c.code) << run.out << run.err;
        const Json j = Parse(run);  // the parser refuses text that is not UTF-8
        const std::string message = j["error"]["message"];
        EXPECT_NE(message.find(replaced), std::string::npos) << message;
    }
    // A state folder of such a name: the update works and reports the backup's path.
    const fs::path capsule = Capsule("new", {"--change-region", "FV_DATA"});
    const fs::path state = Path(odd);
    const ProgramRun update =
        Tool({"--json", "--state-dir", state.string(), "update", capsule.string()});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    EXPECT_EQ(Parse(update)["backup"], Path(replaced).string() + "/backup-0001.bin");
    EXPECT_TRUE(fs::exists(state / "backup-0001.bin"));
    // Text output keeps the bytes as they are.
    const ProgramRun text = Tool({"--board", Path(odd + ".json").string(), "info"});
    EXPECT_EQ(text.exitCode, 3);
    EXPECT_NE(text.err.find(odd), std::string::npos) << text.err;
}

// When board data are lost, the stop names the backup in the state folder by its real path,
// though the record could keep only a UTF-8 copy of it.
TEST_F(ToolProgress, ABackupInAFolderWithSuchANameIsStillFoundForTheStop) {
    const std::string odd = "st\xE9";
    const fs::path state = Path(odd);
    const fs::path capsule = Capsule("new", {"--change-region", "FV_DATA"});
    const fs::path board = Path("b.json");
    ASSERT_EQ(Tool({"--state-dir", state.string(), "--save-board", board.string(), "update",
                    capsule.string()})
                  .exitCode,
              0);
    // The board loses its SICF store (a cut-off erase of FV_BACKUP's store blocks).
    Json saved = vboard::Board::LoadProfileFile(board.string());
    std::vector<uint8_t> flash = FlashOf(board);
    std::fill(flash.begin() + 0x564000, flash.begin() + 0x568000, 0xFF);
    auto fresh = vboard::Board::Create(saved);
    fresh->Flash().SetImage(flash);
    std::ofstream(board) << fresh->SaveState().dump();
    const ProgramRun stop =
        Tool({"--state-dir", state.string(), "--board", board.string(), "check", capsule.string()});
    EXPECT_EQ(stop.exitCode, 1) << stop.out << stop.err;
    EXPECT_NE(stop.out.find("restore " + (state / "backup-0001.bin").string() + "`"),
              std::string::npos)
        << stop.out;
}

}  // namespace
