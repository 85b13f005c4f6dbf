// romflash-tool interrupted and run twice at once, end to end. The board raises the signal in
// the tool's own process at a chosen point (faults.raiseSignal), so each case interrupts the
// same moment of the update: before the first erase the tool stops at once and leaves nothing
// behind; during the write it finishes the update (or the restore after a failed write) first.
// A second command on a board file in use, or on a real board's flash in use, is refused at once.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/vboard/board.h"
#include "sim/vboard/flash_image.h"
#include "tests/support/program_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;
using testsupport::ProgramRun;

constexpr char kWarning[] = "held: stopping now could leave the board unbootable";

Bytes FlashOf(const fs::path& savedBoard) {
    return vboard::Board::Create(vboard::Board::LoadProfileFile(savedBoard))->Flash().Image();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Files named *.partial anywhere below `dir`.
std::vector<std::string> Leftovers(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().extension() == ".partial") {
            found.push_back(e.path().string());
        }
    }
    return found;
}

// A started tool: its stdout to a file, or to a pipe whose reader is already gone.
class Child {
public:
    // stdout and stderr land in `dir`; the state folder is `state`.
    Child(const fs::path& dir, const fs::path& state, std::vector<std::string> args,
          bool closedStdout)
        : dir_(dir) {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("VBOARD_", 0) != 0 && text.rfind("ROMFLASH_", 0) != 0) {
                env.push_back(text);
            }
        }
        env.push_back("ROMFLASH_STATE_DIR=" + state.string());
        args.insert(args.begin(), ROMFLASH_TOOL_BINARY);
        std::vector<char*> argp;
        for (auto& a : args) {
            argp.push_back(a.data());
        }
        argp.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipeFds[2] = {-1, -1};
        if (closedStdout) {
            EXPECT_EQ(pipe(pipeFds), 0);
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
            posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (closedStdout) {
            close(pipeFds[0]);  // the reader is gone before the tool writes a byte
            close(pipeFds[1]);
        }
    }

    // True once the tool stopped itself (SIGSTOP), false when it ended first.
    bool WaitStopped() {
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, WUNTRACED), pid_);
        if (WIFSTOPPED(status)) {
            return true;
        }
        Finish(status);
        return false;
    }
    void Continue() const { kill(pid_, SIGCONT); }

    ProgramRun Wait() {
        if (!done_) {
            int status = 0;
            EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
            Finish(status);
        }
        return run_;
    }

private:
    void Finish(int status) {
        done_ = true;
        run_.exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
                        : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                              : -1;
        run_.out = testsupport::ReadTextFile(dir_ / "stdout");
        run_.err = testsupport::ReadTextFile(dir_ / "stderr");
    }

    fs::path dir_;
    pid_t pid_ = -1;
    bool done_ = false;
    ProgramRun run_;
};

class ToolFolder {
public:
    fs::path Path(const std::string& name) const { return dir_ / name; }
    ProgramRun Tool(std::vector<std::string> args, bool closedStdout = false) const {
        return Child(dir_, dir_ / "state", std::move(args), closedStdout).Wait();
    }
    // The default board with these flash faults, as a board file.
    fs::path Board(const std::string& name, const Json& faults) const {
        const fs::path path = Path(name);
        std::ofstream(path) << Json{{"flash", {{"faults", faults}}}}.dump();
        return path;
    }
    // A capsule of the board's image with FV_DATA changed.
    const fs::path& Capsule() {
        if (capsule_.empty()) {
            vboard::ImageOptions o;
            o.serial = "board 0001";  // the board's own data: nothing stops the update
            o.changedRegion = "FV_DATA";
            capsule_ = Path("new.cap");
            testsupport::WriteBinaryFile(capsule_, vboard::WrapCapsule(vboard::BuildFlashImage(o)));
        }
        return capsule_;
    }
    // The flash a completed update of Capsule() leaves on the default board.
    Bytes UpdatedFlash() {
        const fs::path board = Board("clean.json", Json::object());
        const ProgramRun run =
            Tool({"--board", board.string(), "--save-board", board.string(), "--state-dir",
                  Path("clean-state").string(), "update", Capsule().string()});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        return FlashOf(board);
    }

private:
    testsupport::ScratchFolder scratch_{"romflash-interrupt"};
    const fs::path dir_ = scratch_.Dir();
    fs::path capsule_;
};

struct InterruptCase {
    const char* signal;
    const char* at;     // the region whose first erase is interrupted, or "capsuleLoad"
    bool failingWrite;  // a block of FV_DATA fails: the tool restores the backup
    bool closedStdout;  // the report goes to a pipe whose reader is gone
    int exitCode;       // 128 + signal: stopped at once
};

TEST(RomflashInterrupt, HeldFromTheFirstEraseToTheEndOfTheWrite) {
    ToolFolder w;
    const Bytes updated = w.UpdatedFlash();
    const Bytes original = vboard::DefaultBoardImage();
    const InterruptCase cases[] = {
        {"SIGINT", "capsuleLoad", false, false, 128 + SIGINT},
        {"SIGTERM", "capsuleLoad", false, false, 128 + SIGTERM},
        {"SIGINT", "FV_DATA", false, false, 0},
        {"SIGTERM", "FV_DATA", false, false, 0},
        {"SIGHUP", "FV_US_MAIN", false, false, 0},
        {"SIGINT", "FV_DATA", false, true, 0},  // Ctrl-C that also ended a `| tee`
        {"SIGHUP", "FV_DATA", true, false, 1},
        {"SIGTERM", "FV_DATA", true, false, 1},
    };
    int n = 0;
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " at " + c.at + (c.failingWrite ? ", failing" : "") +
                     (c.closedStdout ? ", stdout closed" : ""));
        Json faults = {{"raiseSignal", {{"signal", c.signal}, {"at", c.at}}}};
        if (c.failingWrite) {
            faults["statusFailBlocks"] = {"0x005A0000"};
        }
        const std::string name = "b" + std::to_string(++n) + ".json";
        const fs::path board = w.Board(name, faults);
        const std::string before = testsupport::ReadTextFile(board);
        const ProgramRun run = w.Tool({"--board", board.string(), "--save-board", board.string(),
                                       "update", w.Capsule().string()},
                                      c.closedStdout);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_EQ(Leftovers(w.Path("")), std::vector<std::string>{});

        // The backup's path and checksum reached stderr before anything was erased.
        std::smatch line;
        const std::regex backupLine("flash backed up to (\\S+) \\(SHA-256 ([0-9a-f]{64})\\)\n");
        ASSERT_TRUE(std::regex_search(run.err, line, backupLine)) << run.err;
        const std::string sum = testsupport::ReadTextFile(line[1].str() + ".sha256");
        EXPECT_EQ(sum.substr(0, 64), line[2].str());

        if (c.exitCode > 1) {
            // Stopped at once: no warning, the board file as it was, no report.
            EXPECT_EQ(Count(run.err, kWarning), 0u) << run.err;
            EXPECT_EQ(testsupport::ReadTextFile(board), before);
            EXPECT_EQ(run.out, "");
            continue;
        }
        EXPECT_EQ(Count(run.err, std::string(c.signal) + " " + kWarning), 1u) << run.err;
        std::smatch left;
        ASSERT_TRUE(
            std::regex_search(run.err, left, std::regex("about ([0-9]+\\.[0-9]) s left\\)")))
            << run.err;
        if (std::string(c.at) == "FV_DATA" && !c.closedStdout) {
            // FV_US_MAIN was written before: less is left than the whole update takes.
            std::smatch expected;
            ASSERT_TRUE(
                std::regex_search(run.out, expected, std::regex("busy for about ([0-9.]+) s")))
                << run.out;
            EXPECT_LT(std::stod(left[1]), std::stod(expected[1]));
            EXPECT_GT(std::stod(left[1]), 0.0);
        }
        EXPECT_EQ(FlashOf(board) == (c.failingWrite ? original : updated), true)
            << (c.failingWrite ? "not restored" : "not the completed update");
        if (c.closedStdout) {
            EXPECT_NE(run.err.find("the report could not be written to standard output"),
                      std::string::npos)
                << run.err;
        } else {
            EXPECT_NE(run.out.find(std::string(c.signal) +
                                   " came during the write and was held until it ended"),
                      std::string::npos)
                << run.out;
        }
        if (c.failingWrite) {
            EXPECT_NE(run.out.find("the restored regions hold the backup's bytes"),
                      std::string::npos)
                << run.out;
        }
    }
}

// `restore` holds interrupts through its write as an update does.
TEST(RomflashInterrupt, HeldThroughTheWriteOfARestore) {
    ToolFolder w;
    w.UpdatedFlash();
    Json board = Json::parse(testsupport::ReadTextFile(w.Path("clean.json")));
    board["flash"]["faults"]["raiseSignal"] = {{"signal", "SIGINT"}, {"at", "FV_DATA"}};
    std::ofstream(w.Path("r.json")) << board.dump();
    const std::string backup = w.Path("clean-state/backup-0001.bin").string();
    const ProgramRun run =
        w.Tool({"--board", w.Path("r.json").string(), "--save-board", w.Path("r.json").string(),
                "--state-dir", w.Path("clean-state").string(), "restore", backup});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(Count(run.err, std::string("SIGINT ") + kWarning + ". Writing the backup back"), 1u)
        << run.err;
    EXPECT_NE(run.out.find("SIGINT came during the write"), std::string::npos) << run.out;
    EXPECT_EQ(FlashOf(w.Path("r.json")) == vboard::DefaultBoardImage(), true);
}

TEST(RomflashInterrupt, ASecondCommandOnABoardInUseIsRefusedAtOnce) {
    ToolFolder w;
    const Bytes updated = w.UpdatedFlash();
    const fs::path board =
        w.Board("b.json", {{"raiseSignal", {{"signal", "SIGSTOP"}, {"at", "FV_DATA"}}}});
    const std::string boardArgs[] = {"--board", board.string(), "--save-board", board.string()};
    fs::create_directories(w.Path("first"));
    Child first(
        w.Path("first"), w.Path("state"),
        {boardArgs[0], boardArgs[1], boardArgs[2], boardArgs[3], "update", w.Capsule().string()},
        false);
    ASSERT_TRUE(first.WaitStopped()) << first.Wait().err;

    const std::string before = testsupport::ReadTextFile(board);
    const std::vector<std::vector<std::string>> commands = {
        {"update", w.Capsule().string()},
        {"backup", w.Path("now.bin").string()},
        {"restore", w.Path("state/backup-0001.bin").string()},
    };
    for (const auto& command : commands) {
        std::vector<std::string> args(std::begin(boardArgs), std::end(boardArgs));
        args.insert(args.end(), command.begin(), command.end());
        const ProgramRun second = w.Tool(args);
        EXPECT_EQ(second.exitCode, 1) << command[0] << ": " << second.out << second.err;
        EXPECT_NE(second.err.find("another romflash-tool is using the board file " +
                                  fs::canonical(board).string() + ": nothing was touched"),
                  std::string::npos)
            << second.err;
    }
    EXPECT_FALSE(fs::exists(w.Path("now.bin")));
    EXPECT_EQ(testsupport::ReadTextFile(board), before);

    first.Continue();
    const ProgramRun done = first.Wait();
    EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
    EXPECT_EQ(FlashOf(board) == updated, true);
}

TEST(RomflashInterrupt, BoardByNameAsKnobsTakesIt) {
    ToolFolder w;
    const ProgramRun refused =
        w.Tool({"--json", "--board", "@secure-flash-refuses", "check", w.Capsule().string()});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_EQ(Json::parse(refused.out)["result"]["hex"], "0x80001002") << refused.out;
    const ProgramRun unknown = w.Tool({"--board", "@no-such-board", "info"});
    EXPECT_EQ(unknown.exitCode, 3);
    EXPECT_NE(unknown.err.find("board @no-such-board: unknown board variant \"no-such-board\" "
                               "(knobs boards lists them)"),
              std::string::npos)
        << unknown.err;
}

}  // namespace
