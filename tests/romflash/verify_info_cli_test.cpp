// romflash-tool verify right after an update, and info's order: each case runs the built tools
// as a user does, on a board saved between the commands.
#include <algorithm>
#include <cstring>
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
using Bytes = std::vector<uint8_t>;

// Flash facts of the board, as offsets of the capsule's image.
constexpr uint32_t kHeader = 0x1000;  // the capsule header before the image
constexpr uint32_t kStore = 0x564000;
constexpr uint32_t kUsMain = 0x6A0000;
constexpr uint32_t kUsMainSize = 0x40000;
constexpr uint32_t kFvMain = 0x6E0000;
constexpr uint32_t kFvData = 0x590000;
constexpr uint32_t kNvram = 0x500000;

class VerifyInfo : public ::testing::Test {
protected:
    fs::path Path(const std::string& name) const { return dir_ / name; }

    ProgramRun Run(const char* binary, std::vector<std::string> args) const {
        args.insert(args.begin(), binary);
        return testsupport::RunProgram(dir_, std::move(args),
                                       {"VBOARD_", "ROMFLASH_LIBRARY=", "ROMFLASH_STATE_DIR="},
                                       {"ROMFLASH_STATE_DIR=" + Path("state").string()});
    }
    // fwimage NAME.bin OPTIONS, wrapped into NAME.cap.
    fs::path Capsule(const std::string& name, std::vector<std::string> options) const {
        const fs::path image = Path(name + ".bin");
        const fs::path capsule = Path(name + ".cap");
        options.insert(options.begin(), image.string());
        EXPECT_EQ(Run(FWIMAGE_BINARY, options).exitCode, 0);
        EXPECT_EQ(Run(MKCAP_BINARY, {image.string(), capsule.string()}).exitCode, 0);
        return capsule;
    }
    Json RunJson(std::vector<std::string> args, int exitCode) const {
        args.insert(args.begin(), "--json");
        const ProgramRun run = Run(ROMFLASH_TOOL_BINARY, args);
        EXPECT_EQ(run.exitCode, exitCode) << run.out << run.err;
        EXPECT_TRUE(Json::accept(run.out)) << run.out;
        return Json::accept(run.out) ? Json::parse(run.out) : Json::object();
    }
    // update CAP with FLAGS from the default board, saved to BOARD; its backups and records in
    // a state folder of that board's own.
    void Update(const fs::path& capsule, const std::string& flags, const fs::path& board) const {
        const ProgramRun run = Run(ROMFLASH_TOOL_BINARY,
                                   {"--flags", flags, "--save-board", board.string(), "--state-dir",
                                    board.string() + ".state", "update", capsule.string()});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    }
    // A copy of the capsule with one byte of its image changed.
    fs::path Patched(const fs::path& capsule, const std::string& name, uint32_t offset) const {
        Bytes bytes = testsupport::ReadBinaryFile(capsule);
        bytes.at(kHeader + offset) ^= 0x5A;
        testsupport::WriteBinaryFile(Path(name), bytes);
        return Path(name);
    }

    testsupport::ScratchFolder scratch_{"romflash-verify"};
    const fs::path dir_ = scratch_.Dir();
};

uint32_t Read32(const Bytes& b, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// Image offsets of the data of the store's first record tagged (or not tagged) "SICF".
uint32_t RecordData(const Bytes& image, bool sicf) {
    for (uint32_t at = kStore + 8; Read32(image, at) != 0xFFFFFFFF;
         at += 8 + ((Read32(image, at + 4) + 3) & ~3u)) {
        if ((std::memcmp(image.data() + at, "SICF", 4) == 0) == sicf) {
            return at + 8;
        }
    }
    ADD_FAILURE() << "no such record";
    return kStore;
}

uint32_t BsaData(const Bytes& image) {
    const auto from = image.begin() + kUsMain;
    const auto at = std::search(from, from + kUsMainSize, std::begin("BSA_"), std::end("BSA_") - 1);
    EXPECT_NE(at, from + kUsMainSize);
    return uint32_t(at - image.begin()) + 8;
}

const Json kFullRegions = {
    "FV_DATA",  "FV_US_MAIN", "FV_MAIN",  "FV_US_MR_ROM", "FV_BB_AFTER_MEMORY_WRAPPER",
    "FV_FSP_S", "FV_FSP_M",   "FV_FSP_T", "FV_BB"};

// Right after an update, verify with the same flags compares what that update wrote: the
// capsule's image with the board data kept from the flash, in the regions the flags write.
TEST_F(VerifyInfo, VerifyRightAfterAnUpdateIsClean) {
    struct Case {
        std::string name;
        std::vector<std::string> image;
        std::string flags;
        Json regions;
        bool bsaKept;
        Json variableStores;
    };
    const Json stores = {"NVRAM", "NVRAM_BACKUP"};
    // clang-format off
    const std::vector<Case> cases = {
        {"plain", {"--version", "18.26"}, "0", kFullRegions, true, stores},
        {"board", {"--board-image", "--change-region", "FV_DATA"}, "0", kFullRegions, true, stores},
        // Partial updates: the merged store and what 0x1000 (FV_US_MAIN with the capsule's
        // BSA_ block) or 0x800 (the variable stores) select, nothing else.
        {"partial-us-main", {"--version", "18.27", "--change-region", "FV_MAIN"}, "0x1100",
         {"FV_US_MAIN"}, false, Json::array()},
        {"partial-nvram", {"--version", "18.28", "--change-region", "NVRAM"}, "0x900",
         Json::array(), false, stores},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path capsule = Capsule(c.name, c.image);
        const fs::path board = Path(c.name + ".json");
        Update(capsule, c.flags, board);
        const Json j =
            RunJson({"--board", board.string(), "--flags", c.flags, "verify", capsule.string()}, 0);
        const Json& v = j["verify"];
        EXPECT_EQ(v["matches"], true) << v;
        EXPECT_EQ(v["against"], "update");
        EXPECT_EQ(v["regions"], c.regions);
        EXPECT_EQ(v["boardDataKept"]["sicfStore"], true);
        EXPECT_EQ(v["boardDataKept"]["boardRecords"], 2);
        EXPECT_EQ(v["boardDataKept"]["bsaBlock"], c.bsaKept);
        EXPECT_EQ(v["variableStores"]["regions"], c.variableStores);
        EXPECT_EQ(v["variableStores"]["matches"], true);
    }
    // The command line of the report, in text: it says what it compared.
    const ProgramRun text = Run(ROMFLASH_TOOL_BINARY, {"--board", Path("plain.json").string(),
                                                       "verify", Path("plain.cap").string()});
    EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_NE(text.out.find("compared with what `romflash-tool --flags 0x00000000 update " +
                            Path("plain.cap").string() + "` writes:\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("board data kept from the flash: the SICF store's header and its 2 "
                            "board records"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("the flash holds what the update writes\n"), std::string::npos);
    EXPECT_EQ(text.out.find("differs"), std::string::npos) << text.out;
}

// After the update of a capsule that is not the board's own image: a byte changed where the
// update writes the capsule's bytes fails; where it keeps the flash's board data, or in a region
// the flags do not write, it does not; the variable stores are reported apart.
TEST_F(VerifyInfo, VerifyFailsOnlyWhereTheUpdateWritesTheCapsulesBytes) {
    const fs::path capsule = Capsule("new", {"--version", "18.26"});
    const fs::path board = Path("b.json");
    Update(capsule, "0", board);
    const Bytes image = testsupport::ReadBinaryFile(Path("new.bin"));
    struct Case {
        std::string name;
        uint32_t offset;
        std::string flags;
        const char* region;  // of the difference; none: it matches
        const char* store;   // of a variable store difference
    };
    const std::vector<Case> cases = {
        {"main", kFvMain + 0x123, "0", "FV_MAIN", nullptr},
        {"sicf", RecordData(image, true), "0", "FV_BACKUP", nullptr},
        {"store-header", kStore + 2, "0", nullptr, nullptr},          // the flash's is kept
        {"record", RecordData(image, false), "0", nullptr, nullptr},  // so is its record
        {"bsa", BsaData(image), "0", nullptr, nullptr},               // kept too
        {"bsa-written", BsaData(image), "0x1000", "FV_US_MAIN", nullptr},
        {"data-partial", kFvData + 0x10, "0x100", nullptr, nullptr},  // FV_DATA not written
        {"nvram", kNvram + 0x20, "0", nullptr, "NVRAM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Patched(capsule, c.name + ".cap", c.offset);
        const Json v =
            RunJson({"--board", board.string(), "--flags", c.flags, "verify", file.string()},
                    c.region != nullptr ? 1 : 0)["verify"];
        EXPECT_EQ(v["matches"], c.region == nullptr) << v;
        if (c.region != nullptr) {
            EXPECT_EQ(v["firstDifference"]["region"], c.region) << v;
        } else {
            EXPECT_FALSE(v.contains("firstDifference")) << v;
        }
        EXPECT_EQ(v["variableStores"]["matches"], c.store == nullptr) << v;
        if (c.store != nullptr) {
            EXPECT_EQ(v["variableStores"]["firstDifference"]["region"], c.store) << v;
        }
    }
    const ProgramRun text = Run(ROMFLASH_TOOL_BINARY,
                                {"--board", board.string(), "verify", Path("nvram.cap").string()});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("NVRAM, NVRAM_BACKUP differ at 0x00500020 in region NVRAM (the "
                            "firmware rewrites them after every start: not a verify failure)"),
              std::string::npos)
        << text.out;
}

// info leads with the flash, then the named capsule, then the library's own identity.
TEST_F(VerifyInfo, InfoLeadsWithTheFlashThenTheCapsuleThenTheLibrary) {
    const fs::path flashed = Capsule("flashed", {"--version", "18.26"});
    const fs::path board = Path("b.json");
    Update(flashed, "0", board);
    const fs::path other = Capsule("other", {"--foreign", "--version", "19.1"});

    const Json j = RunJson({"--board", board.string(), "info", other.string()}, 0);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) {
        keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"command", "flashIdentity", "capsuleIdentity",
                                              "libraryIdentity"}));
    EXPECT_EQ(j["flashIdentity"]["model"], "TORVA-K350X-C-E5");
    EXPECT_EQ(j["flashIdentity"]["projectCode"], "K7Q21");
    EXPECT_EQ(j["flashIdentity"]["version"], "18.26");
    EXPECT_EQ(j["capsuleIdentity"]["model"], "TORVA-K350X-D-E4");
    EXPECT_EQ(j["capsuleIdentity"]["version"], "19.1");
    EXPECT_EQ(j["libraryIdentity"]["FWXP_minor_version"], "25");

    const ProgramRun text =
        Run(ROMFLASH_TOOL_BINARY, {"--board", board.string(), "info", other.string()});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out.rfind("the flash:\n", 0), 0u) << text.out;
    const std::vector<std::string> order = {
        "the flash:\n  model: TORVA-K350X-C-E5\n  brand: XELO\n  project code: K7Q21\n",
        "  version: 18.26 ",
        "the capsule " + other.string() + ":\n  model: TORVA-K350X-D-E4\n",
        "  version: 19.1 ",
        "the update library ",
        "  FWXP_minor_version: 25\n",
    };
    size_t at = 0;
    for (const std::string& part : order) {
        const size_t found = text.out.find(part, at);
        ASSERT_NE(found, std::string::npos) << "\"" << part << "\" after " << at << ":\n"
                                            << text.out;
        at = found + part.size();
    }
}

}  // namespace
