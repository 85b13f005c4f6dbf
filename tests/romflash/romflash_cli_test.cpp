// The built romflash-tool end to end: each case runs the program of this tree's width as a child
// process, against capsules that fwimage and mkcap made. What the flash holds afterwards is read
// back from the board the tool saved.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "tests/romflash/step_audit.h"
#include "tests/support/program_run.h"

#include "romflash/flash_records.h"
#include "sim/vboard/board.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_image.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;
using vboard::flashhw::kBlockSize;

using ToolRun = testsupport::ProgramRun;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

const vboard::flashhw::FlashArea& Region(const char* name) {
    for (const auto& r : vboard::flashhw::kFlashAreas) {
        if (std::strcmp(r.name, name) == 0) {
            return r;
        }
    }
    throw std::logic_error(name);
}

// Runs a program with stdout and stderr in files of `dir` (so neither is a terminal).
// The tool keeps its backups in a state folder inside `dir`.
ToolRun Spawn(const fs::path& dir, std::vector<std::string> argv) {
    return testsupport::RunProgram(dir, std::move(argv),
                                   {"VBOARD_TRACE=", "ROMFLASH_LIBRARY=", "ROMFLASH_STATE_DIR="},
                                   {"ROMFLASH_STATE_DIR=" + (dir / "state").string()});
}

// Capsules made once per process with the sample tools, in a folder removed at exit.
class Samples {
public:
    static Samples& Get() {
        static Samples samples;
        return samples;
    }
    const fs::path& Dir() const { return dir_; }
    // The board's own image with FV_DATA changed, and its capsule.
    const fs::path& ChangedImage() {
        Make();
        return changedImage_;
    }
    const fs::path& ChangedCapsule() {
        Make();
        return changedCapsule_;
    }
    // The same capsule with its header patched at `offset`.
    fs::path PatchedCapsule(const std::string& name, uint32_t offset, const Bytes& bytes) {
        Bytes capsule = testsupport::ReadBinaryFile(ChangedCapsule());
        std::copy(bytes.begin(), bytes.end(), capsule.begin() + offset);
        const fs::path path = dir_ / name;
        testsupport::WriteBinaryFile(path, capsule);
        return path;
    }
    fs::path ForeignCapsule() {
        const fs::path image = dir_ / "foreign.bin";
        const fs::path capsule = dir_ / "foreign.cap";
        if (!fs::exists(capsule)) {
            Tool(FWIMAGE_BINARY, {image.string(), "--board-image", "--foreign"});
            Tool(MKCAP_BINARY, {image.string(), capsule.string()});
        }
        return capsule;
    }

private:
    Samples() = default;
    void Make() {
        if (!changedCapsule_.empty()) {
            return;
        }
        changedImage_ = dir_ / "new.bin";
        changedCapsule_ = dir_ / "new.cap";
        Tool(FWIMAGE_BINARY,
             {changedImage_.string(), "--board-image", "--change-region", "FV_DATA"});
        Tool(MKCAP_BINARY, {changedImage_.string(), changedCapsule_.string()});
    }
    void Tool(const char* binary, std::vector<std::string> args) {
        args.insert(args.begin(), binary);
        const ToolRun run = Spawn(dir_, args);
        if (run.exitCode != 0) {
            throw std::runtime_error(std::string(binary) + " failed: " + run.err);
        }
    }

    testsupport::ScratchFolder scratch_{"romflash-cli"};
    const fs::path dir_ = scratch_.Dir();
    fs::path changedImage_;
    fs::path changedCapsule_;
};

class RomflashCli : public ::testing::Test {
protected:
    fs::path Path(const std::string& name) const { return dir_ / name; }

    ToolRun Tool(std::vector<std::string> args) const {
        args.insert(args.begin(), ROMFLASH_TOOL_BINARY);
        return Spawn(dir_, args);
    }
    // A profile file: the default board with these flash faults.
    fs::path FaultyBoard(const Json& faults) const {
        Json profile = vboard::Board::DefaultProfile();
        profile["flash"]["faults"] = faults;
        const fs::path path = Path("faulty.json");
        std::ofstream(path) << profile.dump();
        return path;
    }
    // The flash of a board the tool saved.
    static Bytes FlashOf(const fs::path& savedBoard) {
        const auto board = vboard::Board::Create(vboard::Board::LoadProfileFile(savedBoard));
        return board->Flash().Image();
    }

    testsupport::ScratchFolder scratch_{"romflash-run"};
    const fs::path dir_ = scratch_.Dir();
};

bool SameRange(const Bytes& a, const Bytes& b, uint32_t from, uint32_t to) {
    return std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST_F(RomflashCli, InfoShowsTheExportedIdentityAndInterfaceVersion) {
    const ToolRun text = Tool({"info"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("  FWXP_mb: TORVA-K350X-C-E5\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  FWXP_date: 10/09/2025\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  FWXP_flash_size: 16777216\n"), std::string::npos) << text.out;

    const ToolRun json = Tool({"--json", "info"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    ASSERT_TRUE(Json::accept(json.out)) << json.out;
    const Json id = Json::parse(json.out)["libraryIdentity"];
    EXPECT_EQ(id["FWXP_customer"], "XELO");
    EXPECT_EQ(id["FWXP_major_version"], "18");
    EXPECT_EQ(id["FWXP_minor_version"], "25");
    EXPECT_EQ(id["FWXP_Model_String"], "TORVA K350X-C E5");
    EXPECT_EQ(id["FWXP_pmbase"], 0x1800);
    EXPECT_EQ(id["FWXP_systemflag"], 6);
    EXPECT_EQ(id["interfaceVersion"], 4);
}

// One region changed: check, update with a backup first, then a backup of the updated board.
TEST_F(RomflashCli, UpdateWritesTheChangedRegionAndTheBackupReadsItBack) {
    Samples& s = Samples::Get();
    const Bytes image = testsupport::ReadBinaryFile(s.ChangedImage());
    const Bytes before = vboard::DefaultBoardImage();

    const ToolRun check = Tool({"--json", "check", s.ChangedCapsule().string()});
    ASSERT_EQ(check.exitCode, 0) << check.out << check.err;
    ASSERT_TRUE(Json::accept(check.out)) << check.out;
    const Json c = Json::parse(check.out);
    EXPECT_EQ(c["result"]["code"], 0);
    EXPECT_EQ(c["message"], "Image validation sucessfully completed. ");
    EXPECT_EQ(c["counts"]["erased"], 0) << "a check writes nothing";
    EXPECT_EQ(c["counts"]["programmed"], 0);
    const uint32_t toHandle = c["blocksToHandle"];
    EXPECT_GT(toHandle, Region("FV_DATA").size / kBlockSize);

    const fs::path saved = Path("updated.json");
    const fs::path old = Path("old.bin");
    const fs::path steps = Path("steps.jsonl");
    const ToolRun update =
        Tool({"--json", "--save-board", saved.string(), "update", s.ChangedCapsule().string(),
              "--backup", old.string(), "--step-log", steps.string()});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    ASSERT_TRUE(Json::accept(update.out)) << "stdout holds the JSON document only: " << update.out;
    const Json u = Json::parse(update.out);
    EXPECT_EQ(u["command"], "update");
    EXPECT_EQ(u["result"]["code"], 0);
    EXPECT_EQ(u["result"]["hex"], "0x00000000");
    EXPECT_EQ(u["result"]["name"], "OK");
    EXPECT_EQ(u["message"], "BIOS update successfully completed. ");
    EXPECT_EQ(u["blocksToHandle"], toHandle);
    // Every step record the tool's callback received, and the count beside it.
    std::vector<romflash_test::StepEntry> entries;
    std::ifstream stepLines(steps);
    for (std::string line; std::getline(stepLines, line);) {
        const Json j = Json::parse(line);
        vboard::StepRecordSeen r{};
        r.callback = j["callback"];
        r.dataBuffer = j["dataBuffer"];
        r.offset = j["offset"];
        r.length = j["length"];
        r.checksum = j["checksum"];
        r.command = j["command"];
        r.dataChecksum = j["dataChecksum"];
        entries.push_back({r, j["blockCount"]});
    }
    romflash_test::StepExpectations expect;
    expect.start = toHandle;
    expect.callback = 1;  // the tool's callback value
    for (const std::string& problem : romflash_test::StepProblems(entries, expect)) {
        ADD_FAILURE() << "step records: " << problem;
    }
    const Json& counts = u["counts"];
    const uint32_t dataBlocks = Region("FV_DATA").size / kBlockSize;
    // FV_DATA and the rules' blocks (signature block, last of a range, SICF store); the NVRAM
    // copies already hold the image's bytes and are not erased.
    EXPECT_EQ(counts["erased"], dataBlocks + 3) << counts.dump();
    EXPECT_GE(counts["blocksWritten"], dataBlocks + 3);
    EXPECT_EQ(counts["skipped"].get<uint32_t>() + counts["blocksWritten"].get<uint32_t>(),
              toHandle);
    EXPECT_GT(u["chipSeconds"].get<double>(), 0.0);
    // Progress went to stderr as plain lines, one per stage or region.
    EXPECT_EQ(update.err.find('\r'), std::string::npos);
    const auto progress = Lines(update.err);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().rfind("flash backed up to " + old.string() + " (SHA-256 ", 0), 0u)
        << progress.front();
    EXPECT_LT(progress.size(), 40u) << update.err;
    EXPECT_NE(update.err.find("checking the capsule against the board\nupdating the flash\n"),
              std::string::npos)
        << update.err;
    EXPECT_NE(update.err.find("writing FV_DATA"), std::string::npos) << update.err;

    // The backup was taken before anything was written: it is the old flash without ME.
    const Bytes backup = testsupport::ReadBinaryFile(old);
    ASSERT_EQ(backup.size(), vboard::flashhw::kFlashSize);
    const uint32_t meEnd = Region("ME").size;
    EXPECT_TRUE(std::all_of(backup.begin(), backup.begin() + meEnd, [](uint8_t b) {
        return b == 0xFF;
    })) << "the ME region is not read";
    EXPECT_TRUE(SameRange(backup, before, meEnd, vboard::flashhw::kFlashSize));

    // A backup of the updated board: the new image from 0x500000 on, but the merged SICF store.
    const fs::path now = Path("now.bin");
    const ToolRun read = Tool({"--board", saved.string(), "backup", now.string()});
    ASSERT_EQ(read.exitCode, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("result 0x00000000"), std::string::npos) << read.out;
    const Bytes after = testsupport::ReadBinaryFile(now);
    ASSERT_EQ(after.size(), vboard::flashhw::kFlashSize);
    const uint32_t sicf = vboard::flashhw::kSicfStoreOffset;
    const uint32_t sicfEnd = sicf + vboard::flashhw::kSicfStoreSize;
    EXPECT_TRUE(SameRange(after, image, meEnd, sicf));
    EXPECT_TRUE(SameRange(after, image, sicfEnd, vboard::flashhw::kFlashSize));
    EXPECT_FALSE(SameRange(before, image, Region("FV_DATA").offset,
                           Region("FV_DATA").offset + Region("FV_DATA").size))
        << "the capsule really changed a region";
    EXPECT_EQ(FlashOf(saved), [&] {
        Bytes flash = after;
        std::copy(before.begin(), before.begin() + meEnd, flash.begin());
        return flash;
    }()) << "the saved board and the backup agree";
}

// Every refusal: one clear message, a non-zero exit and the flash as it was.
TEST_F(RomflashCli, RefusalsSayWhyAndLeaveTheFlashUntouched) {
    Samples& s = Samples::Get();
    const uint32_t kFormat = 0x80001000;
    const uint32_t kLoad = 0x80001001;
    const uint32_t kSecurity = 0x80001002;
    struct Case {
        const char* name;
        fs::path capsule;
        int exitCode;
        uint32_t code;  // library result; 0 for a refusal of the tool itself
        const char* text;
    };
    const Case cases[] = {
        {"missing file", s.Dir() / "absent.cap", 3, 0, "cannot read capsule"},
        {"an image, not a capsule", s.ChangedImage(), 3, 0, "is not a capsule: 16777216 bytes"},
        {"wrong GUID", s.PatchedCapsule("guid.cap", 0, {0x00}), 1, kFormat,
         "The file format is not correct. Ensure that the filename extension is .CAP."},
        {"wrong size field", s.PatchedCapsule("size.cap", 24, {0x00, 0x20, 0x00, 0x01}), 1, kLoad,
         "Failed to securely load BIOS."},
        {"image offset past the end", s.PatchedCapsule("offset.cap", 28, {0x01, 0x10}), 1, kFormat,
         "The file format is not correct."},
        {"another board's capsule", s.ForeignCapsule(), 1, kSecurity,
         "Security verification failed."},
    };
    const Bytes before = vboard::DefaultBoardImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path saved = Path("board.json");
        fs::remove(saved);
        const ToolRun text = Tool({"--save-board", saved.string(), "update", c.capsule.string()});
        EXPECT_EQ(text.exitCode, c.exitCode) << text.out << text.err;
        const std::string shown = text.out + text.err;
        EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
        if (c.code != 0) {
            EXPECT_NE(text.out.find("result " + Hex(c.code)), std::string::npos) << text.out;
            EXPECT_NE(text.out.find("erased 0 blocks, programmed 0 times"), std::string::npos)
                << text.out;
            EXPECT_EQ(text.out.find("BIOS update"), std::string::npos) << text.out;
            ASSERT_TRUE(fs::exists(saved));
            EXPECT_TRUE(FlashOf(saved) == before) << "the flash changed";
        } else {
            EXPECT_EQ(text.out, "");
            EXPECT_EQ(Lines(text.err).size(), 1u) << text.err;
            EXPECT_FALSE(fs::exists(saved)) << "the board was not even started";
        }

        // The JSON form of one tool refusal and one library refusal (each run loads a capsule).
        if (&c != &cases[1] && &c != &cases[4]) {
            continue;
        }
        const ToolRun json = Tool({"--json", "check", c.capsule.string()});
        EXPECT_EQ(json.exitCode, c.exitCode);
        ASSERT_TRUE(Json::accept(json.out)) << json.out;
        const Json j = Json::parse(json.out);
        if (c.code != 0) {
            EXPECT_EQ(j["result"]["code"], c.code);
            EXPECT_EQ(j["result"]["hex"], Hex(c.code));
            EXPECT_NE(j["message"].get<std::string>().find(c.text), std::string::npos) << j;
        } else {
            EXPECT_EQ(j["error"]["code"], c.exitCode);
            EXPECT_NE(j["error"]["message"].get<std::string>().find(c.text), std::string::npos);
        }
    }
}

TEST_F(RomflashCli, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--flags", "0xZZ", "check", "x.cap"},
        {"--caller-id", "123456789", "info"},
        {"flash", "x.cap"},
        {"check"},
    };
    for (const auto& args : cases) {
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.exitCode, 2) << args.front() << ": " << run.out << run.err;
        EXPECT_NE(run.err, "");
    }
}

// Caller identifiers that only arm the firmware: the check passes, the update verifies and
// writes nothing, and the tool says so instead of claiming an update.
TEST_F(RomflashCli, GatedCallerIdentifierVerifiesAndWritesNothing) {
    Samples& s = Samples::Get();
    const fs::path saved = Path("board.json");
    const ToolRun text = Tool({"--caller-id", "0x0101", "--save-board", saved.string(), "update",
                               s.ChangedCapsule().string()});
    EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_NE(text.out.find("result 0x00000000"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("the capsule verified; nothing was written"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("erased 0 blocks, programmed 0 times (0 blocks), skipped 0 blocks"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("failed"), std::string::npos)
        << "the validation stage's stale text is no reason: " << text.out;
    EXPECT_TRUE(FlashOf(saved) == vboard::DefaultBoardImage());

    // A group other than 1: the check skips the firmware's verification, the update gates.
    const ToolRun json = Tool({"--json", "--caller-id", "0x0200", "--save-board", saved.string(),
                               "update", s.ChangedCapsule().string()});
    EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
    ASSERT_TRUE(Json::accept(json.out)) << json.out;
    const Json j = Json::parse(json.out);
    EXPECT_EQ(j["result"]["code"], 0);
    EXPECT_EQ(j["message"], "");
    EXPECT_EQ(j["nothingWritten"], true);
    EXPECT_EQ(j["counts"]["erased"], 0);
    EXPECT_EQ(j["counts"]["programmed"], 0);
    EXPECT_TRUE(FlashOf(saved) == vboard::DefaultBoardImage());

    // Outside the accepted identifiers the check itself refuses.
    const ToolRun refused = Tool({"--caller-id", "0x0400", "check", s.ChangedCapsule().string()});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("result 0x80000022 (CALLER_ID)"), std::string::npos) << refused.out;
}

// A block that does not verify: the report names the offset and region, calls the flash's state
// unknown and says how to restore the backup.
TEST_F(RomflashCli, UnverifiedBlockIsNamedWithTheWayBack) {
    Samples& s = Samples::Get();
    const auto& data = Region("FV_DATA");
    const uint32_t bad = data.offset + 5 * kBlockSize;
    for (const char* fault : {"stuckBlocks", "lyingBlocks"}) {
        SCOPED_TRACE(fault);
        const fs::path board = FaultyBoard({{fault, {Hex(bad)}}});
        const fs::path old = Path(std::string(fault) + ".bin");
        const ToolRun run = Tool({"--json", "--board", board.string(), "update",
                                  s.ChangedCapsule().string(), "--backup", old.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        ASSERT_TRUE(Json::accept(run.out)) << run.out;
        const Json j = Json::parse(run.out);
        EXPECT_EQ(j["result"]["code"], 0x80000030u);
        EXPECT_EQ(j["result"]["name"], "VERIFY");
        EXPECT_EQ(j["message"], "BIOS update failed: flash verify error at " + Hex(bad) + ". ");
        EXPECT_EQ(j["verifyFailure"]["offset"], Hex(bad));
        EXPECT_EQ(j["verifyFailure"]["region"], "FV_DATA");
        EXPECT_TRUE(fs::exists(old));
    }
    // The text report, with the backup in the state folder and the flash left as it failed.
    const fs::path board = FaultyBoard({{"stuckBlocks", {Hex(bad)}}});
    const ToolRun text =
        Tool({"--board", board.string(), "update", s.ChangedCapsule().string(), "--no-restore"});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("result 0x80000030 (VERIFY)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("the block at " + Hex(bad) + " in region FV_DATA did not verify"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("unknown state"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("restore the backup with `romflash-tool --board " + board.string() +
                            " restore " + (dir_ / "state" / "backup-0003.bin").string() + "`"),
              std::string::npos)
        << text.out;
}

// The firmware did not store FTMActiveFlag: the flash is written, so the update succeeds and
// nothing is restored, but the tool warns on stderr and in its JSON report.
TEST_F(RomflashCli, FtmActiveFlagNotSetIsAWarningOfASuccessfulUpdate) {
    Samples& s = Samples::Get();
    const std::string warning =
        "the flash is written, but FTMActiveFlag was not set (variable service status "
        "0x8000000000000007)";
    struct Case {
        const char* name;
        bool refused;
        bool json;
    };
    for (const Case c : {Case{"stored", false, true}, Case{"refusedJson", true, true},
                         Case{"refusedText", true, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path board = FaultyBoard({{"variableSetsRefused", c.refused}});
        const fs::path saved = Path(std::string(c.name) + ".json");
        std::vector<std::string> args = {
            "--board", board.string(), "--save-board", saved.string(),
            "--flags", "0x8000",       "update",       s.ChangedCapsule().string()};
        if (c.json) {
            args.insert(args.begin(), "--json");
        }
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(run.err.find("romflash-tool: warning: " + warning + "\n") != std::string::npos,
                  c.refused)
            << run.err;
        EXPECT_EQ(run.out.find("writing the backup"), std::string::npos) << "nothing restored";
        if (c.json) {
            ASSERT_TRUE(Json::accept(run.out)) << run.out;
            const Json j = Json::parse(run.out);
            EXPECT_EQ(j["result"]["code"], 0);
            EXPECT_EQ(j.contains("warnings"), c.refused) << j.dump();
            if (c.refused) {
                EXPECT_EQ(j["warnings"], Json::array({warning}));
            }
        }
        const Bytes image = testsupport::ReadBinaryFile(s.ChangedImage());
        const auto& data = Region("FV_DATA");
        EXPECT_TRUE(SameRange(FlashOf(saved), image, data.offset, data.offset + data.size));
    }
}
