// romflash-tool end to end on capsules that fwimage and mkcap made: what the library refuses
// before it writes (image offsets inside the header, images that would leave the board
// un-updatable, a verification nobody answered) and what it no longer lets pass unverified.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/vboard/board.h"
#include "sim/vboard/flash_image.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFormat = 0x80001000;
constexpr uint32_t kLoad = 0x80001001;
constexpr uint32_t kSecurity = 0x80001002;
constexpr uint32_t kVerify = 0x80000030;
constexpr uint32_t kNoIdBlock = 0x80000010;
constexpr uint32_t kIdReservedByte = 0x80000005;
constexpr uint32_t kCapsuleHeader = 0x1000;
constexpr uint32_t kFvData = 0x590000;
constexpr char kFormatText[] =
    "The file format is not correct. Ensure that the filename extension is .CAP.";

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

class UpdateIntegrityCli : public ::testing::Test {
protected:
    fs::path Path(const std::string& name) const { return dir_ / name; }

    testsupport::ProgramRun Run(const char* binary, std::vector<std::string> args) const {
        args.insert(args.begin(), binary);
        // romflash-tool keeps its backups in a state folder inside the case's folder.
        return testsupport::RunProgram(
            dir_, std::move(args), {"VBOARD_TRACE=", "ROMFLASH_LIBRARY=", "ROMFLASH_STATE_DIR="},
            {"ROMFLASH_STATE_DIR=" + (dir_ / "state").string()});
    }
    // fwimage with these options (the board's own image plus FV_DATA changed), wrapped by mkcap.
    fs::path Capsule(const std::string& name, std::vector<std::string> options = {}) const {
        const fs::path image = Path(name + ".bin");
        const fs::path capsule = Path(name + ".cap");
        options.insert(options.begin(),
                       {image.string(), "--board-image", "--change-region", "FV_DATA"});
        EXPECT_EQ(Run(FWIMAGE_BINARY, options).exitCode, 0);
        EXPECT_EQ(Run(MKCAP_BINARY, {image.string(), capsule.string()}).exitCode, 0);
        return capsule;
    }
    fs::path Patched(const fs::path& capsule, const std::string& name, uint32_t offset,
                     const Bytes& bytes) const {
        Bytes b = testsupport::ReadBinaryFile(capsule);
        std::copy(bytes.begin(), bytes.end(), b.begin() + offset);
        const fs::path path = Path(name);
        testsupport::WriteBinaryFile(path, b);
        return path;
    }
    fs::path BoardWithFaults(const Json& faults) const {
        Json profile = vboard::Board::DefaultProfile();
        profile["flash"]["faults"] = faults;
        const fs::path path = Path("faulty.json");
        std::ofstream(path) << profile.dump();
        return path;
    }
    // Runs `romflash-tool --json ... update CAP` and answers its JSON with the exit code; the
    // flash of the board the tool saved lands in savedFlash_.
    Json Update(const fs::path& capsule, std::vector<std::string> options = {}) const {
        const fs::path saved = Path("saved.json");
        fs::remove(saved);
        options.insert(options.begin(), {"--json", "--save-board", saved.string()});
        options.insert(options.end(), {"update", capsule.string()});
        const testsupport::ProgramRun run = Run(ROMFLASH_TOOL_BINARY, options);
        EXPECT_TRUE(Json::accept(run.out)) << run.out << run.err;
        Json j = Json::accept(run.out) ? Json::parse(run.out) : Json::object();
        j["exitCode"] = run.exitCode;
        savedFlash_ =
            fs::exists(saved)
                ? vboard::Board::Create(vboard::Board::LoadProfileFile(saved))->Flash().Image()
                : Bytes{};
        return j;
    }

    testsupport::ScratchFolder scratch_{"romflash-integrity"};
    const fs::path dir_ = scratch_.Dir();
    mutable Bytes savedFlash_;
};

TEST_F(UpdateIntegrityCli, ImageOffsetOtherThan0x1000IsAFormatErrorAndNothingIsWritten) {
    const fs::path capsule = Capsule("new");
    for (const uint16_t offset : {0x0000, 0x0008, 0x0800, 0x0FF0, 0x1008}) {
        SCOPED_TRACE(Hex(offset));
        const fs::path patched =
            Patched(capsule, "offset.cap", 28, {uint8_t(offset & 0xFF), uint8_t(offset >> 8)});
        const Json j = Update(patched);
        EXPECT_EQ(j["exitCode"], 1);
        EXPECT_EQ(j["result"]["code"], kFormat) << j;
        EXPECT_EQ(j["message"], kFormatText);
        EXPECT_EQ(j["counts"]["erased"], 0);
        EXPECT_EQ(j["counts"]["programmed"], 0);
        EXPECT_TRUE(savedFlash_ == vboard::DefaultBoardImage()) << "the flash changed";
    }
}

TEST_F(UpdateIntegrityCli, ImageThatWouldLeaveTheBoardUnupdatableIsRefusedBeforeAnyWrite) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        uint32_t code;
    };
    const Case cases[] = {
        {"identity only in ME", {"--identity-region", "ME"}, kNoIdBlock},
        {"identity only in IGD", {"--identity-region", "IGD"}, kNoIdBlock},
        {"identity byte 11 set", {"--identity-byte11", "1"}, kIdReservedByte},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json j = Update(Capsule("bad", c.options));
        EXPECT_EQ(j["exitCode"], 1);
        EXPECT_EQ(j["result"]["code"], c.code) << j;
        EXPECT_EQ(j["counts"]["erased"], 0);
        EXPECT_EQ(j["counts"]["programmed"], 0);
        EXPECT_TRUE(savedFlash_ == vboard::DefaultBoardImage()) << "the flash changed";
    }
    // Flag 0x8 skips the identity checks, this one too: the image is written, and the next
    // check without the flag refuses the board's new identity as the library judges it.
    const fs::path byte11 = Capsule("byte11", {"--identity-byte11", "1"});
    const Json j = Update(byte11, {"--flags", "0x8"});
    EXPECT_EQ(j["result"]["code"], 0) << j;
    EXPECT_FALSE(savedFlash_ == vboard::DefaultBoardImage()) << "the update wrote";
    const fs::path after = Path("after.json");
    fs::copy_file(Path("saved.json"), after);
    const Json again = Update(byte11, {"--board", after.string()});
    EXPECT_EQ(again["result"]["code"], kIdReservedByte) << again;
}

TEST_F(UpdateIntegrityCli, UnansweredOrRefusedSecureFlashFailsTheUpdate) {
    const fs::path capsule = Capsule("new");
    struct Case {
        const char* name;
        Json faults;
        uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"verification unanswered",
         {{"verifyUnanswered", true}},
         kSecurity,
         "Security verification failed."},
        {"a valid chunk refused",
         {{"chunkRefusedAt", "0x00A00000"}},
         kLoad,
         "Failed to securely load BIOS."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json j = Update(capsule, {"--board", BoardWithFaults(c.faults).string()});
        EXPECT_EQ(j["exitCode"], 1);
        EXPECT_EQ(j["result"]["code"], c.code) << j;
        EXPECT_EQ(j["message"], c.message);
        EXPECT_EQ(j["counts"]["programmed"], 0);
        EXPECT_TRUE(savedFlash_ == vboard::DefaultBoardImage()) << "the flash changed";
    }
}

TEST_F(UpdateIntegrityCli, VolumeHeaderClaimingTheWholeBlockDoesNotHideALyingBlock) {
    // FV_DATA's header length field claims 0xFFFF bytes; its first block is lying.
    const fs::path capsule =
        Patched(Capsule("new"), "claims.cap", kCapsuleHeader + kFvData + 48, {0xFF, 0xFF});
    const Json j =
        Update(capsule, {"--board", BoardWithFaults({{"lyingBlocks", {Hex(kFvData)}}}).string()});
    EXPECT_EQ(j["exitCode"], 1);
    EXPECT_EQ(j["result"]["code"], kVerify) << j;
    EXPECT_EQ(j["message"], "BIOS update failed: flash verify error at " + Hex(kFvData) + ". ");
}

}  // namespace
