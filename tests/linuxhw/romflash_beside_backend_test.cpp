// romflash-tool in a folder of its own beside the Linux backend's KVIO.so (its test build, whose
// seam table logs every access the backend makes): every command that reaches the board is
// refused with the reason before the backend or the update library is loaded, and `info CAP`
// answers with the capsule's identity alone.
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

class BesideBackend : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Tool().parent_path());
        fs::create_directories(Path("root"));
        for (const char* file : {ROMFLASH_TOOL_BINARY, ROMFLASH_LIBRARY_FILE, BACKEND_KVIO,
                                 BACKEND_KERNEL32, VBOARD_LIBRARY}) {
            fs::copy_file(file, Tool().parent_path() / fs::path(file).filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
    fs::path Tool() const { return dir_ / "tool" / "romflash-tool"; }
    fs::path Path(const std::string& name) const { return dir_ / name; }

    ProgramRun Run(const std::string& binary, std::vector<std::string> args) const {
        args.insert(args.begin(), binary);
        return testsupport::RunProgram(dir_, std::move(args),
                                       {"VBOARD_", "ROMFLASH_LIBRARY=", "ROMFLASH_STATE_DIR=",
                                        "ROMFLASH_LOCK_FILE=", "LINUXHW_"},
                                       {"ROMFLASH_STATE_DIR=" + Path("state").string(),
                                        "ROMFLASH_LOCK_FILE=" + Path("flash.lock").string(),
                                        "LINUXHW_DOUBLE_ROOT=" + Path("root").string(),
                                        "LINUXHW_DOUBLE_LOG=" + Log().string()});
    }
    fs::path Log() const { return Path("access.log"); }
    fs::path Capsule() const {
        const fs::path image = Path("new.bin");
        const fs::path capsule = Path("new.cap");
        EXPECT_EQ(Run(FWIMAGE_BINARY, {image.string(), "--board-image"}).exitCode, 0);
        EXPECT_EQ(Run(MKCAP_BINARY, {image.string(), capsule.string()}).exitCode, 0);
        return capsule;
    }

    testsupport::ScratchFolder scratch_{"romflash-linuxhw"};
    const fs::path dir_ = scratch_.Dir();
};

// The refusal comes before any file is read or written and before the backend loads (its load
// alone would pin the process, read the firmware tables and ask ioperm: each a logged access).
TEST_F(BesideBackend, EveryBoardCommandIsRefusedBeforeAnythingIsTouched) {
    const std::string cap = Capsule().string();
    const std::string out = Path("backup.bin").string();
    const std::vector<std::vector<std::string>> commands = {
        {"info"},          {"verify", cap}, {"check", cap},
        {"update", cap},   {"backup", out}, {"restore", "none"},
        {"precheck", "2"}, {"backups"},     {"--json", "check", cap},
    };
    for (const auto& args : commands) {
        const ProgramRun run = Run(Tool().string(), args);
        const std::string what = args.back() + " (" + args.front() + ")";
        EXPECT_EQ(run.exitCode, 3) << what << ": " << run.out << run.err;
        const std::string reason = args.front() == "--json"
                                       ? Json::parse(run.out)["error"]["message"].get<std::string>()
                                       : run.err;
        EXPECT_NE(reason.find("Linux hardware backend"), std::string::npos) << what << reason;
        EXPECT_NE(reason.find("physical addresses"), std::string::npos) << what << reason;
        EXPECT_NE(reason.find("info CAP"), std::string::npos) << what << reason;
        EXPECT_FALSE(fs::exists(Log())) << what << ": the backend was loaded";
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(Path("state")));
}

// info CAP shows the capsule's identity block as the tool beside the virtual board reads it,
// but for the version text, which only the virtual board's images are known to keep.
TEST_F(BesideBackend, InfoOfACapsuleAnswersWithItsIdentityAlone) {
    const std::string cap = Capsule().string();
    const ProgramRun json = Run(Tool().string(), {"--json", "info", cap});
    ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
    const Json backend = Json::parse(json.out);
    const ProgramRun reference = Run(ROMFLASH_TOOL_BINARY, {"--json", "info", cap});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    Json expected = Json::parse(reference.out)["capsuleIdentity"];
    ASSERT_EQ(expected["found"], true);
    expected["version"] = nullptr;
    EXPECT_EQ(backend["capsuleIdentity"], expected);
    EXPECT_EQ(backend["flashIdentity"]["found"], false);
    EXPECT_FALSE(backend.contains("libraryIdentity"));

    const ProgramRun text = Run(Tool().string(), {"info", cap});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("model: " + expected["model"].get<std::string>()), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("the flash: not read"), std::string::npos) << text.out;
    EXPECT_FALSE(fs::exists(Log())) << "the backend was loaded";

    // A file that is no capsule is the same error as beside any driver library.
    const ProgramRun bad = Run(Tool().string(), {"info", Path("missing.cap").string()});
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_NE(bad.err.find("cannot read capsule"), std::string::npos) << bad.err;
}

}  // namespace
