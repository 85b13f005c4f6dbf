// romflash-tool in a folder of its own beside a KVIO.so that exports only the driver's ten
// functions and finds no board, as beside the real driver library: it starts, uses only the
// update library's exports, reports no board counters and refuses the virtual board's options.
// The same folder with the stand-in KVIO.so binds the board again.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testsupport::ProgramRun;

class DriverOnly : public ::testing::Test {
protected:
    void SetUp() override { Deploy(DRIVER_ONLY_KVIO); }

    // The tool, its library and the kernel32 stand-in in tool/, with this KVIO.so.
    void Deploy(const char* kvio) const {
        // An existing folder is no error here, so Deploy may run a second time in the same test.
        fs::create_directories(Tool().parent_path());
        for (const char* file :
             {ROMFLASH_TOOL_BINARY, ROMFLASH_LIBRARY_FILE, KERNEL32_STAND_IN, VBOARD_LIBRARY}) {
            // Without overwrite_existing, copy_file would throw on the second Deploy, when all the
            // files are already there.
            fs::copy_file(file, Tool().parent_path() / fs::path(file).filename(),
                          fs::copy_options::overwrite_existing);
        }
        // The source may have any file name; the copy must be called KVIO.so, the name the tool's
        // messages refer to.
        fs::copy_file(kvio, Tool().parent_path() / "KVIO.so", fs::copy_options::overwrite_existing);
    }
    fs::path Tool() const { return dir_ / "tool" / "romflash-tool"; }
    fs::path Path(const std::string& name) const { return dir_ / name; }

    ProgramRun Run(const std::string& binary, std::vector<std::string> args) const {
        args.insert(args.begin(), binary);
        // The system-wide flash lock of this test's own, so that other runs do not meet it.
        return testsupport::RunProgram(
            dir_, std::move(args),
            {"VBOARD_", "ROMFLASH_LIBRARY=", "ROMFLASH_STATE_DIR=", "ROMFLASH_LOCK_FILE="},
            {"ROMFLASH_STATE_DIR=" + Path("state").string(),
             "ROMFLASH_LOCK_FILE=" + Path("flash.lock").string()});
    }
    Json RunJson(const std::string& binary, std::vector<std::string> args, int exitCode) const {
        args.insert(args.begin(), "--json");
        const ProgramRun run = Run(binary, args);
        EXPECT_EQ(run.exitCode, exitCode) << run.out << run.err;
        EXPECT_TRUE(Json::accept(run.out)) << run.out;
        return Json::accept(run.out) ? Json::parse(run.out) : Json::object();
    }
    fs::path Capsule() const {
        const fs::path image = Path("new.bin");
        const fs::path capsule = Path("new.cap");
        EXPECT_EQ(
            Run(FWIMAGE_BINARY, {image.string(), "--board-image", "--change-region", "FV_DATA"})
                .exitCode,
            0);
        EXPECT_EQ(Run(MKCAP_BINARY, {image.string(), capsule.string()}).exitCode, 0);
        return capsule;
    }

    // Must stay above dir_, which is initialised from it; members are initialised in the order of
    // declaration.
    testsupport::ScratchFolder scratch_{"romflash-driver-only"};
    const fs::path dir_ = scratch_.Dir();
};

// Without the board the flash cannot be read, and the identity block has no version field: the
// capsule's version is not known, although its image keeps the sample images' text at byte 120.
TEST_F(DriverOnly, InfoReportsTheLibrarysIdentityAndAnUnreadableFlash) {
    const std::string cap = Capsule().string();
    const Json withBoard = RunJson(ROMFLASH_TOOL_BINARY, {"info", cap}, 0);
    const Json alone = RunJson(Tool().string(), {"info", cap}, 0);
    EXPECT_EQ(alone["libraryIdentity"]["FWXP_mb"], "TORVA-K350X-C-E5");
    EXPECT_EQ(alone["libraryIdentity"], withBoard["libraryIdentity"]);
    EXPECT_EQ(alone["flashIdentity"]["found"], false) << alone.dump();
    EXPECT_EQ(withBoard["flashIdentity"].value("model", ""), "TORVA-K350X-C-E5")
        << withBoard.dump();
    EXPECT_EQ(withBoard["capsuleIdentity"]["version"], "18.25") << withBoard.dump();
    EXPECT_EQ(alone["capsuleIdentity"]["model"], "TORVA-K350X-C-E5") << alone.dump();
    EXPECT_TRUE(alone["capsuleIdentity"]["version"].is_null()) << alone.dump();

    const ProgramRun text = Run(Tool().string(), {"info", cap});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    const size_t flash = text.out.find("the flash: cannot be read");
    const size_t unknown = text.out.find("  version: not known");
    const size_t library = text.out.find("the update library ");
    EXPECT_NE(flash, std::string::npos) << text.out;
    EXPECT_NE(unknown, std::string::npos) << text.out;
    EXPECT_NE(library, std::string::npos) << text.out;
    EXPECT_TRUE(flash < unknown && unknown < library) << text.out;
    EXPECT_EQ(text.out.find("18.25"), std::string::npos) << text.out;
}

TEST_F(DriverOnly, BoardOptionsAreRefusedBeforeAnythingIsRead) {
    const std::string cap = Capsule().string();
    const std::string board = Path("b.json").string();  // never created
    struct Case {
        std::vector<std::string> args;
        std::string option;
    };
    // The third row passes both options, and its refusal names --board alone.
    const std::vector<Case> cases = {
        {{"--board", board, "info"}, "--board"},
        {{"--save-board", board, "backup", Path("out.bin").string()}, "--save-board"},
        {{"--board", board, "--save-board", board, "update", cap}, "--board"},
        {{"--save-board", board, "check", cap}, "--save-board"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Run(Tool().string(), c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args[0] << " " << c.args.back() << ": " << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "romflash-tool: " + c.option +
                               " needs the virtual board, and the KVIO.so beside this program is "
                               "a driver library without one: nothing was touched (on a real "
                               "board, run the command without " +
                               c.option + ")\n");
        // The rows share these paths, so a file left behind by one row would also fail the rows
        // after it.
        EXPECT_FALSE(fs::exists(board));
        EXPECT_FALSE(fs::exists(Path("out.bin")));
        EXPECT_FALSE(fs::exists(Path("state")));
    }
    std::vector<std::string> json = {"--board", board, "info"};
    // With --json the refusal arrives as an object on standard output, and its code repeats the
    // exit code 2.
    const Json error = RunJson(Tool().string(), json, 2);
    EXPECT_EQ(error["error"]["code"], 2) << error.dump();

    // No driver library at all: the refusal says so; without the option the update library's
    // load fails on its missing import.
    fs::remove(Tool().parent_path() / "KVIO.so");
    const ProgramRun none = Run(Tool().string(), {"--board", board, "info"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err,
              "romflash-tool: --board needs the virtual board, and no KVIO.so is beside this "
              "program: nothing was touched (on a real board, run the command without --board)\n");
    const ProgramRun unloadable = Run(Tool().string(), {"info"});
    // Exit code 3 sets a failed library load apart from a refused option, which gives 2.
    EXPECT_EQ(unloadable.exitCode, 3);
    EXPECT_NE(unloadable.err.find("KVIO.so"), std::string::npos) << unloadable.err;
}

TEST_F(DriverOnly, CommandsEndOnTheLibrarysAnswerWithoutBoardCounters) {
    const std::string cap = Capsule().string();
    // Exit code 1 means that the command ran and ended on an error, unlike the refusals that end
    // with 2.
    const Json backup = RunJson(Tool().string(), {"backup", Path("out.bin").string()}, 1);
    EXPECT_NE(backup["result"]["code"], 0) << backup.dump();
    EXPECT_FALSE(fs::exists(Path("out.bin")));

    const Json check = RunJson(Tool().string(), {"check", cap}, 1);
    EXPECT_NE(check["result"]["code"], 0) << check.dump();
    EXPECT_FALSE(check.contains("counts")) << check.dump();
    EXPECT_FALSE(check.contains("chipSeconds")) << check.dump();

    // An update needs its backup first: without a readable flash nothing is written.
    const Json update = RunJson(Tool().string(), {"update", cap}, 1);
    EXPECT_NE(update["error"]["message"].get<std::string>().find("cannot back up the flash"),
              std::string::npos)
        << update.dump();
}

// Beside the real driver library one lock guards the flash for the whole system: held by
// another process, it refuses the commands that write or read the flash at once.
TEST_F(DriverOnly, TheFlashLockOfTheSystemRefusesASecondCommand) {
    const std::string cap = Capsule().string();
    const int held = open(Path("flash.lock").c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"update", cap},
                                                 {"backup", Path("out.bin").string()},
                                                 {"restore", cap}}) {
        const ProgramRun run = Run(Tool().string(), args);
        EXPECT_EQ(run.exitCode, 1) << args[0] << ": " << run.err;
        EXPECT_EQ(run.err,
                  "romflash-tool: another romflash-tool is using the board's flash (lock " +
                      Path("flash.lock").string() +
                      "): nothing was touched; run this command again once it has "
                      "finished\n");
    }
    EXPECT_FALSE(fs::exists(Path("state")));
    close(held);
    // Released by its holder, the lock lets the next command through.
    const ProgramRun free = Run(Tool().string(), {"backup", Path("out.bin").string()});
    EXPECT_EQ(free.err, "");
    EXPECT_NE(free.out.find("result 0x8000"), std::string::npos) << free.out;
}

TEST_F(DriverOnly, TheStandInBesideTheSameToolBindsTheBoard) {
    Deploy(STAND_IN_KVIO);
    // The order matters: this run saves the board file that the check below loads with --board.
    const Json info =
        RunJson(Tool().string(), {"--save-board", Path("b.json").string(), "info"}, 0);
    EXPECT_EQ(info["flashIdentity"].value("model", ""), "TORVA-K350X-C-E5") << info.dump();
    EXPECT_TRUE(fs::exists(Path("b.json")));
    const Json check = RunJson(
        Tool().string(), {"--board", Path("b.json").string(), "check", Capsule().string()}, 0);
    EXPECT_TRUE(check.contains("counts")) << check.dump();
}

}  // namespace
