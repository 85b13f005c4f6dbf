// romflash-tool, fwimage and mkcap as a user meets them: errors under --json, help and version,
// the checksum beside each backup. Each case runs the built programs as child processes.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Fixture for runs of the three built programs. GoogleTest makes a new fixture object for each
// test, so each has its own scratch folder and state folder, and what one test saves cannot reach
// another. A test usually builds a capsule with Capsule, hands it to romflash-tool through Run or
// RunJson, then checks the exit code, the two output streams and the files left in the folder.
class ToolUx : public ::testing::Test {
protected:
    fs::path Path(const std::string& name) const { return dir_ / name; }

    // The state directory is set inside the scratch folder, so a backup the tool names itself
    // lands under state/ there, where EachBackupGetsASha256BesideIt looks for it.
    ProgramRun Run(const char* binary, std::vector<std::string> args) const {
        // The program's path has to come first, as argv[0]; args is a by-value copy, so the
        // caller's list keeps its contents.
        args.insert(args.begin(), binary);
        return testsupport::RunProgram(
            dir_, std::move(args), {"VBOARD_TRACE=", "ROMFLASH_LIBRARY=", "ROMFLASH_STATE_DIR="},
            {"ROMFLASH_STATE_DIR=" + (dir_ / "state").string()});
    }
    // The board's own image with FV_DATA changed, wrapped into a capsule.
    fs::path Capsule() const { return Capsule("new", {"--change-region", "FV_DATA"}); }
    // fwimage NAME.bin --board-image OPTIONS, wrapped into NAME.cap.
    fs::path Capsule(const std::string& name, std::vector<std::string> options) const {
        // The raw image stays in the folder after the capsule is made. Later steps read it by this
        // name, such as new.bin in the verify test and same.bin in the check test, so renaming it
        // here breaks them.
        const fs::path image = Path(name + ".bin");
        const fs::path capsule = Path(name + ".cap");
        // Image path and --board-image go in front of the caller's options, so {"--foreign"} for
        // "foreign" becomes foreign.bin --board-image --foreign.
        options.insert(options.begin(), {image.string(), "--board-image"});
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. A failed build is therefore recorded, and the test goes on with a path
        // that may not exist.
        EXPECT_EQ(Run(FWIMAGE_BINARY, options).exitCode, 0);
        EXPECT_EQ(Run(MKCAP_BINARY, {image.string(), capsule.string()}).exitCode, 0);
        return capsule;
    }
    // Puts --json ahead of the subcommand and checks the exit code before returning the document.
    // Callers that expect a refusal pass its code, as with 1 for a foreign image or 3 for a file
    // that is too short.
    Json RunJson(std::vector<std::string> args, int exitCode = 0) const {
        args.insert(args.begin(), "--json");
        const ProgramRun run = Run(ROMFLASH_TOOL_BINARY, args);
        EXPECT_EQ(run.exitCode, exitCode) << run.out << run.err;
        EXPECT_TRUE(Json::accept(run.out)) << run.out;
        // parse throws on malformed text. Asking accept first turns bad output into a recorded
        // failure and an empty object.
        return Json::accept(run.out) ? Json::parse(run.out) : Json::object();
    }
    // `sha256sum -c` run in the file's folder: the checksum file's format and digest both hold.
    void ExpectChecksumFileHolds(const fs::path& file) const {
        // The suffix is added to the whole file name, so old.bin gives old.bin.sha256 and not
        // old.sha256.
        const fs::path sums = file.string() + ".sha256";
        // This ASSERT leaves only the helper; the calling test continues with its next statement.
        ASSERT_TRUE(fs::exists(sums)) << sums;
        // After the script, "sh" fills $0, the folder $1 and the checksum file's name $2. Passed
        // as arguments and quoted, they need no escaping. The cd lets a bare file name inside the
        // checksum file resolve to the file beside it.
        const ProgramRun check =
            Run("/bin/sh", {"-c", "cd \"$1\" && sha256sum -c \"$2\"", "sh",
                            file.parent_path().string(), sums.filename().string()});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_NE(check.out.find(file.filename().string() + ": OK"), std::string::npos)
            << check.out;
    }
    // Takes the text up to the first space, which is where the digest ends in sha256sum's format.
    // With no space, find gives npos and the whole text comes back, so a comparison with a digest
    // fails visibly.
    std::string DigestIn(const fs::path& file) const {
        const std::string text = testsupport::ReadTextFile(file.string() + ".sha256");
        return text.substr(0, text.find(' '));
    }

    testsupport::ScratchFolder scratch_{"romflash-ux"};
    // Initialised from scratch_, so it must stay declared after it: members are built in
    // declaration order.
    const fs::path dir_ = scratch_.Dir();
};

TEST_F(ToolUx, EveryErrorUnderJsonIsOneJsonDocumentOnStdout) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Code 2 goes with arguments the tool refuses, code 3 with a named file that does not exist.
    // The fifth case puts --json after the subcommand, so the choice of JSON errors must not
    // depend on where the option stands.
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
        // Fatal because parse below would throw on other text; a failure here ends the test and
        // the remaining cases do not run.
        ASSERT_TRUE(Json::accept(run.out)) << run.out;
        const Json j = Json::parse(run.out);
        ASSERT_TRUE(j.contains("error")) << run.out;
        EXPECT_EQ(j["error"]["code"], c.code);
        EXPECT_FALSE(j["error"]["message"].get<std::string>().empty());
        // The error must be the only top-level key, so no half-filled result can stand beside it.
        EXPECT_EQ(j.size(), 1u);
        // With --json the message goes to stdout alone; the plain run below expects the reverse,
        // with stdout empty.
        EXPECT_EQ(run.err, "");
    }
    // Without --json the same usage error stays text on stderr.
    const ProgramRun plain = Run(ROMFLASH_TOOL_BINARY, {"check"});
    EXPECT_EQ(plain.exitCode, 2);
    EXPECT_EQ(plain.out, "");
    EXPECT_NE(plain.err.find("CAP"), std::string::npos) << plain.err;
}

TEST_F(ToolUx, EveryToolAnswersVersionAndHelpWithExitZero) {
    const struct {
        const char* binary;
        const char* name;
    } tools[] = {
        {ROMFLASH_TOOL_BINARY, "romflash-tool"},
        {FWIMAGE_BINARY, "fwimage"},
        {MKCAP_BINARY, "mkcap"},
    };
    // The binding takes the struct's members in order: the path to run, then the name the version
    // line must begin with.
    for (const auto& [tool, name] : tools) {
        SCOPED_TRACE(tool);
        const ProgramRun version = Run(tool, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        // NAME VERSION, as knobs prints it.
        EXPECT_EQ(version.out, std::string(name) + " " + PROJECT_VERSION_TEXT + "\n");
        const ProgramRun help = Run(tool, {"--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    }
    const ProgramRun mkcap = Run(MKCAP_BINARY, {"--help"});
    EXPECT_NE(mkcap.out.find("IMAGE"), std::string::npos) << mkcap.out;
    EXPECT_NE(mkcap.out.find("OUT.CAP"), std::string::npos) << mkcap.out;
    // One positional where mkcap needs an image and an output is a usage error, hence 2.
    EXPECT_EQ(Run(MKCAP_BINARY, {"only-one.bin"}).exitCode, 2);
    // fwimage --version VERSION still names the image's firmware version.
    const fs::path image = Path("v.bin");
    EXPECT_EQ(Run(FWIMAGE_BINARY, {image.string(), "--version", "9.9"}).exitCode, 0);
    // A file of full flash size shows that --version with a value built an image and did not just
    // print the program's version.
    EXPECT_EQ(fs::file_size(image), vboard::flashhw::kFlashSize);
}

TEST_F(ToolUx, HelpListsTheFlagBitsPrecheckTypesAndRegionNames) {
    const ProgramRun tool = Run(ROMFLASH_TOOL_BINARY, {"--help"});
    // The trailing space keeps a short value from matching inside a longer one: "0x10 " is not
    // found in "0x100 " or "0x1000 ".
    for (const char* bit : {"0x8 ", "0x10 ", "0x100 ", "0x400 ", "0x800 ", "0x1000 ", "0x2000 ",
                            "0x8000 ", "FTMActiveFlag", "FwWrapperSetup"}) {
        EXPECT_NE(tool.out.find(bit), std::string::npos) << bit;
    }
    // The line break and the spaces on both sides tie the digit to the start of a table row; a
    // bare "1" would match almost anywhere in the help.
    for (const char* type : {"\n  1  ", "\n  2  ", "\n  3  "}) {
        EXPECT_NE(tool.out.find(type), std::string::npos) << type;
    }
    const ProgramRun fwimage = Run(FWIMAGE_BINARY, {"--help"});
    // The names come from the board's own area table, so an area added there must also appear in
    // fwimage's help.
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
    // The board is saved so that the second update below starts from the flash this one left.
    const ProgramRun update =
        Run(ROMFLASH_TOOL_BINARY, {"--json", "--save-board", Path("b.json").string(), "update",
                                   capsule.string(), "--backup", backup.string()});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    ExpectChecksumFileHolds(backup);
    const Json j = Json::parse(update.out);
    // ExpectChecksumFileHolds has already checked the file's digest against the backup itself, so
    // equality here ties the JSON value to the real contents too.
    EXPECT_EQ(j["backupSha256"], DigestIn(backup));

    // In text the update prints the digest; the automatic backup in the state folder gets one.
    const ProgramRun again =
        Run(ROMFLASH_TOOL_BINARY, {"--board", Path("b.json").string(), "update", capsule.string()});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    // Number 0002 is expected although the first update was given old.bin as its backup path, so a
    // change in how numbers are handed out shows up here.
    const fs::path automatic = Path("state") / "backup-0002.bin";
    ExpectChecksumFileHolds(automatic);
    EXPECT_NE(again.out.find("SHA-256 " + DigestIn(automatic)), std::string::npos) << again.out;

    const fs::path read = Path("read.bin");
    const ProgramRun saved = Run(ROMFLASH_TOOL_BINARY, {"--json", "backup", read.string()});
    ASSERT_EQ(saved.exitCode, 0) << saved.out;
    ExpectChecksumFileHolds(read);
    EXPECT_EQ(Json::parse(saved.out)["sha256"], DigestIn(read));
}

TEST_F(ToolUx, InfoShowsTheIdentityBlockOfTheFlashOrOfACapsule) {
    const Json flash = RunJson({"info"})["flashIdentity"];
    EXPECT_EQ(flash["found"], true);
    EXPECT_EQ(flash["model"], "TORVA-K350X-C-E5");
    EXPECT_EQ(flash["brand"], "XELO");
    EXPECT_EQ(flash["projectCode"], "K7Q21");
    EXPECT_EQ(flash["byte11"], 0);
    EXPECT_EQ(flash["version"], "18.25");

    // Overrides two fields on top of --foreign, so the checks below tell the values given as
    // options (19.1 and 7) from those the foreign image brings (model and project code).
    const fs::path other =
        Capsule("other", {"--foreign", "--version", "19.1", "--identity-byte11", "7"});
    const Json id = RunJson({"info", other.string()})["capsuleIdentity"];
    EXPECT_EQ(id["model"], "TORVA-K350X-D-E4");
    EXPECT_EQ(id["projectCode"], "K7Q30");
    EXPECT_EQ(id["byte11"], 7);
    EXPECT_EQ(id["version"], "19.1");
    const ProgramRun text = Run(ROMFLASH_TOOL_BINARY, {"info", other.string()});
    EXPECT_NE(text.out.find("model: TORVA-K350X-D-E4\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("version: 19.1 (byte 120"), std::string::npos) << text.out;

    // An image without the sample version text shows none.
    const fs::path bare = Capsule("bare", {"--version", ""});
    const Json none = RunJson({"info", bare.string()})["capsuleIdentity"];
    EXPECT_EQ(none["model"], "TORVA-K350X-C-E5");
    // A missing version is null and leaves the other fields readable; the model is still reported.
    EXPECT_TRUE(none["version"].is_null());
    EXPECT_NE(Run(ROMFLASH_TOOL_BINARY, {"info", bare.string()}).out.find("version: not known"),
              std::string::npos);
}

// 4 KB blocks of the regions an update writes that differ between two images.
uint32_t BlocksDiffering(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Written out by hand, so the expected count does not come from the tool under test. Names
    // must match the area table exactly: a misspelt one is never found and its blocks silently go
    // uncounted.
    const std::vector<std::string> written = {
        "NVRAM",      "NVRAM_BACKUP", "FV_BACKUP",    "FV_DATA",
        "FV_US_MAIN", "FV_MAIN",      "FV_US_MR_ROM", "FV_BB_AFTER_MEMORY_WRAPPER",
        "FV_FSP_S",   "FV_FSP_M",     "FV_FSP_T",     "FV_BB"};
    uint32_t count = 0;
    for (const auto& area : vboard::flashhw::kFlashAreas) {
        if (std::find(written.begin(), written.end(), area.name) == written.end()) {
            continue;
        }
        // Both images must reach the end of each listed area, since the comparison does no bounds
        // check of its own. Area sizes are taken to be whole multiples of 4 KB; otherwise the last
        // step would read into the next area.
        for (uint32_t at = area.offset; at < area.offset + area.size; at += 0x1000) {
            // The comparison's result is added as 0 or 1, so a block with one changed byte counts
            // the same as one changed throughout.
            count += !std::equal(a.begin() + at, a.begin() + at + 0x1000, b.begin() + at);
        }
    }
    return count;
}

TEST_F(ToolUx, CheckSaysWhatDiffersFromTheFlashAndTheBlocksToWrite) {
    const fs::path same = Capsule("same", {});
    const fs::path newer = Capsule("newer", {"--version", "19.1", "--change-region", "FV_DATA"});
    const fs::path foreign = Capsule("foreign", {"--foreign"});

    const Json j = RunJson({"check", same.string()});
    EXPECT_EQ(j["differs"]["blocks"], 0);
    EXPECT_EQ(j["differs"]["identityFields"], Json::array());
    const ProgramRun text = Run(ROMFLASH_TOOL_BINARY, {"check", same.string()});
    EXPECT_NE(text.out.find("nothing differs"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("blocks to write: " + std::to_string(j["blocksToHandle"].get<int>())),
              std::string::npos)
        << text.out;
    // Blocks to handle stay above zero even with 0 blocks differing: the two numbers measure
    // different things and must not be merged.
    EXPECT_GT(j["blocksToHandle"], 0);

    const Json n = RunJson({"check", newer.string()});
    // FV_DATA was changed as well, but only the version text counts as an identity field; region
    // contents show up in the block count.
    EXPECT_EQ(n["differs"]["identityFields"], Json::array({"versionText"}));
    // same.bin can stand for the flash here because the check above found 0 differing blocks for
    // it.
    const uint32_t blocks = BlocksDiffering(testsupport::ReadBinaryFile(Path("same.bin")),
                                            testsupport::ReadBinaryFile(Path("newer.bin")));
    // 0x110000 / 0x1000 is 0x110, so at least 272 blocks. This guards against both counts agreeing
    // on a number that is too small.
    EXPECT_GE(blocks, 0x110000u / 0x1000u);  // every block of FV_DATA at least
    EXPECT_EQ(n["differs"]["blocks"], blocks);
    const ProgramRun newerText = Run(ROMFLASH_TOOL_BINARY, {"check", newer.string()});
    EXPECT_NE(newerText.out.find("identity fields that differ from the flash: versionText\n"),
              std::string::npos)
        << newerText.out;
    EXPECT_NE(newerText.out.find("blocks that differ from the flash: " + std::to_string(blocks)),
              std::string::npos)
        << newerText.out;
    EXPECT_EQ(newerText.out.find("nothing differs"), std::string::npos);

    // A foreign image: the check refuses it, and still names the fields.
    const Json f = RunJson({"check", foreign.string()}, 1);
    EXPECT_EQ(f["differs"]["identityFields"], Json::array({"model", "projectCode"}));
}

TEST_F(ToolUx, VerifyNamesTheFirstDifferenceInTheWrittenRegions) {
    const fs::path capsule = Capsule();
    const fs::path board = Path("board.json");
    ASSERT_EQ(
        Run(ROMFLASH_TOOL_BINARY, {"--save-board", board.string(), "update", capsule.string()})
            .exitCode,
        0);
    std::vector<uint8_t> image = testsupport::ReadBinaryFile(Path("new.bin"));
    // Writes a copy of the image with one byte changed and returns its path. XOR with a nonzero
    // value always alters the byte, whatever it held, and image itself stays intact for the next
    // case.
    const auto patched = [&](const std::string& name, uint32_t offset) {
        std::vector<uint8_t> copy = image;
        copy[offset] ^= 0x5A;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the tool opens it.
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(copy.data()), std::streamsize(copy.size()));
        return Path(name).string();
    };
    struct Case {
        std::string file;
        bool matches;
        const char* offset;
        const char* region;
    };
    // Offset and region are filled in only for mismatches. Offsets are expected as eight
    // upper-case hex digits, so 0x700123 reads 0x00700123. 0xFFFFFF is the last byte of its 4 KB
    // block, which a comparison ending one byte early would miss.
    const std::vector<Case> cases = {
        {capsule.string(), true, "", ""},
        {Path("new.bin").string(), true, "", ""},
        {patched("me.bin", 0x1234), true, "", ""},     // ME is never written
        {patched("igd.bin", 0x580010), true, "", ""},  // nor IGD
        {patched("main.bin", 0x700123), false, "0x00700123", "FV_MAIN"},
        {patched("bb.bin", 0xFFFFFF), false, "0x00FFFFFF", "FV_BB"},
        {patched("nvram.bin", 0x500000), true, "", ""},  // reported apart
        // A restore writes FV_BACKUP whole, not only the SICF store.
        {patched("backup.bin", 0x560010), false, "0x00560010", "FV_BACKUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A mismatch exits with 1 but still gives a full JSON result, unlike the unusable file
        // below, which exits with 3 and an error object.
        const Json j = RunJson({"--board", board.string(), "verify", c.file}, c.matches ? 0 : 1);
        EXPECT_EQ(j["verify"]["matches"], c.matches);
        if (!c.matches) {
            EXPECT_EQ(j["verify"]["firstDifference"]["offset"], c.offset);
            EXPECT_EQ(j["verify"]["firstDifference"]["region"], c.region);
        }
    }
    const ProgramRun text = Run(ROMFLASH_TOOL_BINARY,
                                {"--board", board.string(), "verify", patched("t.bin", 0x700123)});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("at 0x00700123 in region FV_MAIN"), std::string::npos) << text.out;
    // Five bytes cannot be a flash image, so this must be reported as a file error and not as a
    // difference at some offset.
    std::ofstream(Path("short.bin")) << "short";
    EXPECT_EQ(RunJson({"verify", Path("short.bin").string()}, 3)["error"]["code"], 3);
}

TEST_F(ToolUx, SummaryAndProgressNameOnlyWhatTheUpdateDid) {
    const fs::path capsule = Capsule();
    // A completed update: every handled block is written or skipped; progress names written
    // regions only, never one the flash descriptor locks.
    const ProgramRun done = Run(ROMFLASH_TOOL_BINARY, {"--json", "update", capsule.string()});
    ASSERT_EQ(done.exitCode, 0) << done.out << done.err;
    const Json j = Json::parse(done.out);
    EXPECT_EQ(j["counts"]["handled"], j["blocksToHandle"]);
    // Together with the check above, this means no handled block is left out of the two counts or
    // counted in both.
    EXPECT_EQ(j["counts"]["skipped"].get<uint32_t>() + j["counts"]["blocksWritten"].get<uint32_t>(),
              j["blocksToHandle"].get<uint32_t>());
    EXPECT_NE(done.err.find("writing FV_DATA"), std::string::npos) << done.err;
    for (const char* locked : vboard::flashhw::kDescriptorLockedAreas) {
        // The space after the name stops a region from matching a longer one that begins the same
        // way, as FV_BB does with FV_BB_AFTER_MEMORY_WRAPPER.
        EXPECT_EQ(done.err.find(std::string("writing ") + locked + " "), std::string::npos)
            << done.err;
    }

    // A power cut: the board stopped after 300 erases and programs, so no skip count is true.
    const fs::path cut = Path("cut.json");
    std::ofstream(cut) << R"({"flash": {"faults": {"powerCutAfter": 300}}})";
    const ProgramRun stopped =
        Run(ROMFLASH_TOOL_BINARY, {"--json", "--board", cut.string(), "update", capsule.string()});
    EXPECT_EQ(stopped.exitCode, 1);
    const Json s = Json::parse(stopped.out);
    // Null and not 0: a zero would claim that no block was skipped, which is not known after the
    // cut.
    EXPECT_TRUE(s["counts"]["skipped"].is_null()) << s["counts"].dump();
    // Erases and programs draw on the same limit of 300, so it is their sum that is bounded, not
    // each count alone.
    EXPECT_LE(s["counts"]["erased"].get<uint32_t>() + s["counts"]["programmed"].get<uint32_t>(),
              300u);
    const ProgramRun text =
        Run(ROMFLASH_TOOL_BINARY, {"--board", cut.string(), "update", capsule.string()});
    EXPECT_NE(text.out.find("before the update stopped"), std::string::npos) << text.out;
    // The text summary leaves the word out altogether, matching the null in the JSON.
    EXPECT_EQ(text.out.find("skipped"), std::string::npos) << text.out;
}

}  // namespace
