// romflash-tool, fwimage and mkcap as a user meets them: errors under --json, help and version,
// the checksum beside each backup. Each case runs the built programs as child processes.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "tests/support/program_run.h"

#include "sim/vboard/flash_facts.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testsupport::ProgramRun;

class ToolUx : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/romflash-ux-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    ProgramRun Run(const char* binary, std::vector<std::string> args) const {
        args.insert(args.begin(), binary);
        return testsupport::RunProgram(
            dir_, std::move(args), {"VBOARD_TRACE=", "ROMFLASH_LIBRARY=", "ROMFLASH_STATE_DIR="},
            {"ROMFLASH_STATE_DIR=" + (dir_ / "state").string()});
    }
    // The board's own image with FV_DATA changed, wrapped into a capsule.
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
    // `sha256sum -c` run in the file's folder: the checksum file's format and digest both hold.
    void ExpectChecksumFileHolds(const fs::path& file) const {
        const fs::path sums = file.string() + ".sha256";
        ASSERT_TRUE(fs::exists(sums)) << sums;
        const ProgramRun check =
            Run("/bin/sh", {"-c", "cd \"$1\" && sha256sum -c \"$2\"", "sh",
                            file.parent_path().string(), sums.filename().string()});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_NE(check.out.find(file.filename().string() + ": OK"), std::string::npos)
            << check.out;
    }
    std::string DigestIn(const fs::path& file) const {
        const std::string text = testsupport::ReadTextFile(file.string() + ".sha256");
        return text.substr(0, text.find(' '));
    }

    fs::path dir_;
};

TEST_F(ToolUx, EveryErrorUnderJsonIsOneJsonDocumentOnStdout) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const std::vector<Case> cases = {
        {{"--json"}, 2},                              // no subcommand
        {{"--json", "frobnicate"}, 2},                // unknown subcommand
        {{"--json", "check"}, 2},                     // missing positional
        {{"--json", "--no-such-option", "info"}, 2},  // unknown option
        {{"info", "--json", "--flags", "zz"}, 2},     // --json after the subcommand
        {{"--json", "--flags", "123456789", "info"}, 2},
        {{"--json", "check", "absent.cap"}, 3},
        {{"--json", "update", "absent.cap"}, 3},
        {{"--json", "--board", "absent.json", "info"}, 3},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Run(ROMFLASH_TOOL_BINARY, c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(run.exitCode, c.code);
        ASSERT_TRUE(Json::accept(run.out)) << run.out;
        const Json j = Json::parse(run.out);
        ASSERT_TRUE(j.contains("error")) << run.out;
        EXPECT_EQ(j["error"]["code"], c.code);
        EXPECT_FALSE(j["error"]["message"].get<std::string>().empty());
        EXPECT_EQ(j.size(), 1u);
        EXPECT_EQ(run.err, "");
    }
    // Without --json the same usage error stays text on stderr.
    const ProgramRun plain = Run(ROMFLASH_TOOL_BINARY, {"check"});
    EXPECT_EQ(plain.exitCode, 2);
    EXPECT_EQ(plain.out, "");
    EXPECT_NE(plain.err.find("CAP"), std::string::npos) << plain.err;
}

TEST_F(ToolUx, EveryToolAnswersVersionAndHelpWithExitZero) {
    for (const char* tool : {ROMFLASH_TOOL_BINARY, FWIMAGE_BINARY, MKCAP_BINARY}) {
        SCOPED_TRACE(tool);
        const ProgramRun version = Run(tool, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, std::string(PROJECT_VERSION_TEXT) + "\n");
        const ProgramRun help = Run(tool, {"--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    }
    const ProgramRun mkcap = Run(MKCAP_BINARY, {"--help"});
    EXPECT_NE(mkcap.out.find("IMAGE"), std::string::npos) << mkcap.out;
    EXPECT_NE(mkcap.out.find("OUT.CAP"), std::string::npos) << mkcap.out;
    EXPECT_EQ(Run(MKCAP_BINARY, {"only-one.bin"}).exitCode, 2);
    // fwimage --version VERSION still names the image's firmware version.
    const fs::path image = Path("v.bin");
    EXPECT_EQ(Run(FWIMAGE_BINARY, {image.string(), "--version", "9.9"}).exitCode, 0);
    EXPECT_EQ(fs::file_size(image), vboard::flashhw::kFlashSize);
}

TEST_F(ToolUx, HelpListsTheFlagBitsPrecheckTypesAndRegionNames) {
    const ProgramRun tool = Run(ROMFLASH_TOOL_BINARY, {"--help"});
    for (const char* bit : {"0x8 ", "0x10 ", "0x100 ", "0x400 ", "0x800 ", "0x1000 ", "0x2000 ",
                            "0x8000 ", "FTMActiveFlag", "FwWrapperSetup"}) {
        EXPECT_NE(tool.out.find(bit), std::string::npos) << bit;
    }
    for (const char* type : {"\n  1  ", "\n  2  ", "\n  3  "}) {
        EXPECT_NE(tool.out.find(type), std::string::npos) << type;
    }
    const ProgramRun fwimage = Run(FWIMAGE_BINARY, {"--help"});
    for (const auto& area : vboard::flashhw::kFlashAreas) {
        EXPECT_NE(fwimage.out.find(area.name), std::string::npos) << area.name;
    }
    // A region name that is not in the list is refused before anything is written.
    const ProgramRun bad =
        Run(FWIMAGE_BINARY, {Path("x.bin").string(), "--change-region", "FV_NOPE"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_FALSE(fs::exists(Path("x.bin")));
}

TEST_F(ToolUx, EachBackupGetsASha256BesideIt) {
    const fs::path capsule = Capsule();
    const fs::path backup = Path("old.bin");
    const ProgramRun update =
        Run(ROMFLASH_TOOL_BINARY, {"--json", "--save-board", Path("b.json").string(), "update",
                                   capsule.string(), "--backup", backup.string()});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    ExpectChecksumFileHolds(backup);
    const Json j = Json::parse(update.out);
    EXPECT_EQ(j["backupSha256"], DigestIn(backup));

    // In text the update prints the digest; the automatic backup in the state folder gets one.
    const ProgramRun again =
        Run(ROMFLASH_TOOL_BINARY, {"--board", Path("b.json").string(), "update", capsule.string()});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    const fs::path automatic = Path("state") / "backup-0002.bin";
    ExpectChecksumFileHolds(automatic);
    EXPECT_NE(again.out.find("SHA-256 " + DigestIn(automatic)), std::string::npos) << again.out;

    const fs::path read = Path("read.bin");
    const ProgramRun saved = Run(ROMFLASH_TOOL_BINARY, {"--json", "backup", read.string()});
    ASSERT_EQ(saved.exitCode, 0) << saved.out;
    ExpectChecksumFileHolds(read);
    EXPECT_EQ(Json::parse(saved.out)["sha256"], DigestIn(read));
}

}  // namespace
