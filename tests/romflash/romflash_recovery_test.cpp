// romflash-tool keeping the board's own data through interruptions, end to end: the backup every
// update takes, the stop when the flash lost board data that the newest backup holds, restore,
// the restore in the same process after a failed write, and a sweep of power cuts over whole
// updates with the documented recovery after each. Each tool run is a child process of this
// tree's width; the boards it saves are read back here.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "romflash/layout.h"
#include "sim/vboard/board.h"
#include "sim/vboard/flash_image.h"
#include "tests/romflash/romflash_fixture.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using romflash::kBlockSize;
using romflash_test::Bytes;
using romflash_test::Region;
using testsupport::ProgramRun;

// Where the board's own data lie in its image: the SICF store, the BSA_ block and the block
// that holds the identity block.
constexpr uint32_t kSicfStore = 0x564000;
constexpr uint32_t kBsaBlock = 0x6A1000;
constexpr uint32_t kIdentityBlock = 0xF80000;
constexpr uint32_t kVerifyFailed = 0x80000030;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

Bytes FlashOf(const fs::path& savedBoard) {
    return vboard::Board::Create(vboard::Board::LoadProfileFile(savedBoard))->Flash().Image();
}

// The board's default profile with its flash replaced and these faults; written to `path`.
void WriteBoard(const fs::path& path, const Bytes& flash, const Json& faults = Json::object()) {
    const auto board = vboard::Board::Create(vboard::Board::DefaultProfile());
    board->Flash().SetImage(flash);
    Json profile = board->SaveState();
    for (const auto& [key, value] : faults.items()) {
        profile["flash"]["faults"][key] = value;
    }
    std::ofstream(path) << profile.dump();
}

Json Parse(const ProgramRun& run) {
    EXPECT_TRUE(Json::accept(run.out)) << run.out << run.err;
    return Json::accept(run.out) ? Json::parse(run.out) : Json::object();
}

// One folder per case: the tool's state folder, boards and capsules.
class Workspace {
public:
    Workspace() = default;

    fs::path Path(const std::string& name) const { return dir_ / name; }
    fs::path State() const { return dir_ / "state"; }
    ProgramRun Tool(std::vector<std::string> args) const {
        args.insert(args.begin(), ROMFLASH_TOOL_BINARY);
        return testsupport::RunProgram(
            dir_, std::move(args), {"VBOARD_TRACE=", "ROMFLASH_LIBRARY=", "ROMFLASH_STATE_DIR="},
            {"ROMFLASH_STATE_DIR=" + State().string()});
    }
    fs::path Capsule(const std::string& name, const Bytes& image) const {
        const fs::path path = Path(name);
        testsupport::WriteBinaryFile(path, vboard::WrapCapsule(image));
        return path;
    }
    size_t Records() const {
        size_t n = 0;
        if (fs::exists(State())) {
            for (const auto& e : fs::directory_iterator(State())) {
                n += e.path().extension() == ".json";
            }
        }
        return n;
    }

private:
    testsupport::ScratchFolder scratch_{"romflash-recovery"};
    const fs::path dir_ = scratch_.Dir();
};

const Bytes& BoardImage() {
    return vboard::DefaultBoardImage();
}

// The board's image with FV_DATA changed: an update that writes one region.
Bytes OneRegionImage() {
    vboard::ImageOptions o = romflash_test::BoardOptions();
    o.changedRegion = "FV_DATA";
    return vboard::BuildFlashImage(o);
}

// Another firmware version with the factory's board data: every written region changes, and
// the capsule's SICF records and BSA_ block are not the board's.
Bytes NewVersionImage() {
    vboard::ImageOptions o;
    o.version = "18.26";
    return vboard::BuildFlashImage(o);
}

// What a clean update of `image` makes of the board's flash: the capsule's regions with the
// board's SICF store and BSA_ block kept, ME, FV_EVENT_LOG and IGD untouched.
Bytes CleanUpdateResult(const Workspace& w, const fs::path& capsule, double* chipSeconds) {
    const fs::path board = w.Path("clean.json");
    WriteBoard(board, BoardImage());
    const ProgramRun run = w.Tool({"--json", "--board", board.string(), "--save-board",
                                   board.string(), "update", capsule.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    *chipSeconds = Parse(run).value("chipSeconds", 0.0);
    return FlashOf(board);
}

bool SameRegion(const Bytes& a, const Bytes& b, uint32_t offset, uint32_t size) {
    return std::equal(a.begin() + offset, a.begin() + offset + size, b.begin() + offset);
}

// The board's own part of its SICF store: the header and every record before the firmware's
// "SICF" record, which an update replaces.
uint32_t BoardRecordsEnd(const Bytes& image) {
    const auto store = image.begin() + kSicfStore;
    const char tag[] = {'S', 'I', 'C', 'F'};
    return uint32_t(std::search(store + 8, store + 0x4000, tag, tag + 4) - store);
}

// The board's SICF records and BSA_ block, as the board's own image holds them.
bool BoardDataKept(const Bytes& flash) {
    return SameRegion(flash, BoardImage(), kSicfStore, BoardRecordsEnd(BoardImage())) &&
           SameRegion(flash, BoardImage(), kBsaBlock, kBlockSize);
}

}  // namespace

// An update always takes a backup first; a backup the user names is never replaced unless asked.
TEST(RomflashBackups, UpdateBacksUpFirstAndNeverReplacesAUsersFile) {
    Workspace w;
    const fs::path capsule = w.Capsule("new.cap", OneRegionImage());
    const fs::path board = w.Path("b.json");
    WriteBoard(board, BoardImage());

    // Without --backup: a new numbered file in the state folder, with its board data beside it.
    ProgramRun run = w.Tool({"--json", "--board", board.string(), "--save-board", board.string(),
                             "update", capsule.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const fs::path first = w.State() / "backup-0001.bin";
    EXPECT_EQ(Parse(run)["backup"], first.string());
    const Bytes backup = testsupport::ReadBinaryFile(first);
    ASSERT_EQ(backup.size(), romflash::kFlashSize);
    EXPECT_TRUE(SameRegion(backup, BoardImage(), 0x500000, romflash::kFlashSize - 0x500000));
    std::ifstream recordFile(w.State() / "backup-0001.json");
    const Json record = Json::parse(recordFile);
    EXPECT_EQ(record["backup"], first.string());
    std::set<std::string> names;
    for (const Json& r : record["boardData"]["records"]) {
        names.insert(r["name"].get<std::string>());
    }
    EXPECT_EQ(names, (std::set<std::string>{"OEM1", "OEM2"})) << "the firmware's SICF is not "
                                                                 "board data";
    EXPECT_EQ(record["boardData"]["bsa"]["offset"], Hex(kBsaBlock));
    EXPECT_FALSE(record["boardData"]["identity"].is_null());

    // A second run picks the next number, the first backup stays.
    run = w.Tool({"--board", board.string(), "update", capsule.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(w.State() / "backup-0002.bin"));
    EXPECT_EQ(testsupport::ReadBinaryFile(first), backup);

    // A user's file that exists is refused before anything is touched, unless --force.
    const fs::path mine = w.Path("old.bin");
    const Bytes precious(100, 0x5A);
    testsupport::WriteBinaryFile(mine, precious);
    const fs::path saved = w.Path("after.json");
    for (bool json : {false, true}) {
        std::vector<std::string> args = {"--board",      board.string(), "--save-board",
                                         saved.string(), "update",       capsule.string(),
                                         "--backup",     mine.string()};
        if (json) {
            args.insert(args.begin(), "--json");
        }
        run = w.Tool(args);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_EQ(testsupport::ReadBinaryFile(mine), precious);
        EXPECT_FALSE(fs::exists(saved)) << "the board was not even started";
        EXPECT_NE((json ? run.out : run.err).find("--force"), std::string::npos) << run.out;
    }
    EXPECT_EQ(w.Records(), 2u);
    run = w.Tool({"--board", board.string(), "update", capsule.string(), "--backup", mine.string(),
                  "--force"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(testsupport::ReadBinaryFile(mine).size(), romflash::kFlashSize);
    EXPECT_TRUE(fs::exists(mine.string() + ".board.json"));
    EXPECT_EQ(w.Records(), 3u);
}

// A flash that lost board data the newest backup holds stops check and update with nothing
// written; the advised restore brings the data back, and the commands go on again.
TEST(RomflashBackups, LostBoardDataStopsCheckAndUpdateUntilRestored) {
    struct Case {
        const char* name;
        uint32_t block;  // erased in the flash after the backup
        const char* lost;
        bool recoverable;
    };
    const Case cases[] = {
        {"SICF store", kSicfStore, "SICF record OEM1", true},
        {"BSA_ block", kBsaBlock, "BSA_ block at 0x006A1000", true},
        {"identity block", kIdentityBlock, "identity block at", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        const fs::path capsule = w.Capsule("new.cap", OneRegionImage());
        const fs::path board = w.Path("b.json");
        WriteBoard(board, BoardImage());
        ASSERT_EQ(w.Tool({"--board", board.string(), "--save-board", board.string(), "update",
                          capsule.string()})
                      .exitCode,
                  0);
        const fs::path backup = w.State() / "backup-0001.bin";
        Bytes damaged = FlashOf(board);
        std::fill(damaged.begin() + c.block, damaged.begin() + c.block + kBlockSize, 0xFF);
        WriteBoard(board, damaged);

        for (const char* command : {"check", "update"}) {
            SCOPED_TRACE(command);
            const ProgramRun run = w.Tool({"--json", "--board", board.string(), "--save-board",
                                           board.string(), command, capsule.string()});
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            const Json j = Parse(run);
            EXPECT_FALSE(j.contains("result")) << "no library call: " << j;
            ASSERT_TRUE(j.contains("stopped")) << j;
            EXPECT_EQ(j["stopped"]["backup"], backup.string());
            const std::string lost = j["stopped"]["lost"].dump();
            EXPECT_NE(lost.find(c.lost), std::string::npos) << lost;
            EXPECT_EQ(FlashOf(board), damaged) << "nothing written";
            EXPECT_EQ(w.Records(), 1u) << "no backup of the damaged flash";
            if (c.recoverable) {
                EXPECT_EQ(j["stopped"]["recover"], "romflash-tool --board " + board.string() +
                                                       " --save-board " + board.string() +
                                                       " restore " + backup.string());
            } else {
                EXPECT_EQ(j["stopped"]["reason"], "identityLost");
                EXPECT_EQ(j["stopped"]["recover"], "hardware programmer");
            }
        }
        const ProgramRun text = w.Tool({"--board", board.string(), "check", capsule.string()});
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_NE(text.out.find(c.recoverable ? "Recover with `romflash-tool --board"
                                              : "hardware programmer"),
                  std::string::npos)
            << text.out;
        if (!c.recoverable) {
            continue;
        }
        // The advised command, as printed.
        const ProgramRun restore = w.Tool({"--json", "--board", board.string(), "--save-board",
                                           board.string(), "restore", backup.string()});
        ASSERT_EQ(restore.exitCode, 0) << restore.out << restore.err;
        EXPECT_EQ(Parse(restore)["restore"]["verified"], true);
        const Bytes restored = FlashOf(board);
        EXPECT_TRUE(SameRegion(restored, testsupport::ReadBinaryFile(backup), kSicfStore, 0x4000));
        EXPECT_TRUE(
            SameRegion(restored, testsupport::ReadBinaryFile(backup), kBsaBlock, kBlockSize));
        EXPECT_EQ(w.Tool({"--board", board.string(), "check", capsule.string()}).exitCode, 0);
    }
}

// restore writes every region an update writes back from the backup, the board's own data
// included even where an update had replaced it, and reads the flash back to prove it.
TEST(RomflashBackups, RestoreBringsTheBackupsRegionsBackAndVerifiesThem) {
    Workspace w;
    const fs::path capsule = w.Capsule("v2.cap", NewVersionImage());
    const fs::path board = w.Path("b.json");
    WriteBoard(board, BoardImage());
    // 0x1400: FV_BACKUP whole and the capsule's BSA_ block: the factory's data replace the
    // board's on purpose, so the check after it expects the new data.
    ProgramRun run = w.Tool({"--board", board.string(), "--save-board", board.string(), "--flags",
                             "0x1400", "update", capsule.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Bytes updated = FlashOf(board);
    ASSERT_FALSE(SameRegion(updated, BoardImage(), kSicfStore, 0x4000));
    ASSERT_FALSE(SameRegion(updated, BoardImage(), kBsaBlock, kBlockSize));
    EXPECT_EQ(w.Tool({"--board", board.string(), "check", capsule.string()}).exitCode, 0);

    const fs::path backup = w.State() / "backup-0001.bin";
    run = w.Tool({"--json", "--board", board.string(), "--save-board", board.string(), "restore",
                  backup.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Json j = Parse(run);
    EXPECT_EQ(j["result"]["code"], 0u);
    EXPECT_EQ(j["restore"]["verified"], true);
    const Bytes restored = FlashOf(board);
    EXPECT_EQ(restored, BoardImage()) << "ME, FV_EVENT_LOG and IGD were never written either";

    // A block that takes no program, one the new version changed: the restore cannot bring it
    // back, and the read-back names it (the first difference in flash order; the main volume's
    // signature after it stays blank too).
    const uint32_t lying = Region("FV_DATA").offset + 1 * kBlockSize;
    ASSERT_FALSE(SameRegion(updated, BoardImage(), lying, kBlockSize));
    WriteBoard(board, updated, {{"lyingBlocks", {Hex(lying)}}});
    run = w.Tool({"--json", "--board", board.string(), "restore", backup.string()});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    const Json bad = Parse(run);
    EXPECT_EQ(bad["restore"]["verified"], false);
    const Json difference = bad["restore"].value("firstDifference", Json::object());
    EXPECT_EQ(difference.value("offset", ""), Hex(lying)) << bad;
    EXPECT_EQ(difference.value("region", ""), "FV_DATA");
    run = w.Tool({"--board", board.string(), "restore", backup.string()});
    EXPECT_NE(run.out.find("differs from the backup at " + Hex(lying) + " in region FV_DATA"),
              std::string::npos)
        << run.out;

    // A firmware that refuses the wrapped backup: the backup stays for a hardware programmer.
    Json refusing = vboard::Board::LoadProfileFile(board.string());
    refusing["flash"]["secureFlash"] = "refuse";
    std::ofstream(board) << refusing.dump();
    run = w.Tool({"--board", board.string(), "restore", backup.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("hardware programmer"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(backup));
}

// A write that fails its verification (stuck bits where the capsule needs a zero) is undone at
// once: the same process writes the backup back, in every region an update writes.
TEST(RomflashBackups, FailedWriteIsRestoredInTheSameProcess) {
    const char* regions[] = {"FV_US_MAIN",   "FV_BB",        "FV_FSP_S",
                             "FV_FSP_M",     "FV_FSP_T",     "FV_BB_AFTER_MEMORY_WRAPPER",
                             "FV_DATA",      "FV_US_MR_ROM", "FV_MAIN",
                             "NVRAM_BACKUP", "NVRAM"};
    for (const char* name : regions) {
        SCOPED_TRACE(name);
        Workspace w;
        const auto& r = Region(name);
        // The last block of the region is blank on the board; the capsule fills it, and the
        // board's stuck bits cannot take the zeros.
        const uint32_t block = r.offset + r.size - kBlockSize;
        ASSERT_TRUE(std::all_of(BoardImage().begin() + block,
                                BoardImage().begin() + block + kBlockSize,
                                [](uint8_t b) { return b == 0xFF; }));
        Bytes image = BoardImage();
        std::fill(image.begin() + block, image.begin() + block + kBlockSize, 0x00);
        const fs::path capsule = w.Capsule("new.cap", image);
        const fs::path board = w.Path("b.json");
        WriteBoard(board, BoardImage(), {{"stuckBlocks", {Hex(block)}}});
        const ProgramRun run = w.Tool({"--json", "--board", board.string(), "--save-board",
                                       board.string(), "update", capsule.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const Json j = Parse(run);
        EXPECT_EQ(j["result"]["code"], kVerifyFailed);
        EXPECT_EQ(j["verifyFailure"]["region"], name);
        EXPECT_EQ(j["restore"]["verified"], true) << j;
        EXPECT_EQ(j["restore"]["code"], 0u);
        EXPECT_EQ(FlashOf(board), BoardImage()) << "the backup is back";
    }
    // --no-restore leaves the failed write in place and says how to restore.
    Workspace w;
    const uint32_t block = Region("FV_MAIN").offset + Region("FV_MAIN").size - kBlockSize;
    Bytes image = BoardImage();
    std::fill(image.begin() + block, image.begin() + block + kBlockSize, 0x00);
    const fs::path capsule = w.Capsule("new.cap", image);
    const fs::path board = w.Path("b.json");
    WriteBoard(board, BoardImage(), {{"stuckBlocks", {Hex(block)}}});
    const ProgramRun run = w.Tool({"--json", "--board", board.string(), "--save-board",
                                   board.string(), "update", capsule.string(), "--no-restore"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Parse(run)["restore"].is_null());
    EXPECT_NE(FlashOf(board), BoardImage());
}

namespace {

// The erases and programs of a clean update of `capsule` on the board's flash, in order: the
// flash offset of each, as the flash service saw them.
std::vector<uint32_t> OperationOffsets(const Bytes& image) {
    const fs::path out = fs::temp_directory_path() / ("romflash-ops-" + std::to_string(getpid()));
    romflash_test::OnBoard(vboard::Board::DefaultProfile(), [&](vboard::Board& board) {
        Bytes capsule = vboard::WrapCapsule(image);
        FWXP_caller_id = romflash_test::kWritingCaller;
        ASSERT_EQ(romflash_test::CheckThenUpdate(capsule), 0u);
        std::ofstream file(out);
        for (const vboard::FlashServiceCall& call : board.Flash().ServiceLog()) {
            if (call.smi == romflash::kSmiFlashErase || call.smi == romflash::kSmiFlashWrite) {
                file << call.offset << "\n";
            }
        }
    });
    std::vector<uint32_t> offsets;
    std::ifstream file(out);
    for (uint32_t v; file >> v;) {
        offsets.push_back(v);
    }
    fs::remove(out);
    return offsets;
}

std::string RegionName(uint32_t offset) {
    if (offset >= kSicfStore && offset < kSicfStore + 0x4000) {
        return "SICF store";
    }
    for (const auto& r : romflash::kFlashLayout) {
        if (offset >= r.offset && offset - r.offset < r.size) {
            return r.name;
        }
    }
    return "?";
}

struct CutResult {
    uint64_t cut;
    std::string region;
    bool recovered = false;
    bool dataKept = false;
    bool identityLost = false;
    std::string detail;
};

// One cut: the update stops after `cut` erases and programs; the board is restarted from the
// file it saved, and the documented recovery follows: run the update again; when that stops
// because board data are lost, restore the backup it names and run the update once more.
CutResult CutAndRecover(const fs::path& capsule, uint64_t cut, const Bytes& expected) {
    CutResult result{cut, "", false, false, false, ""};
    Workspace w;
    const fs::path board = w.Path("b.json");
    WriteBoard(board, BoardImage(), {{"powerCutAfter", cut}});
    const std::vector<std::string> update = {"--json",        "--board",      board.string(),
                                             "--save-board",  board.string(), "update",
                                             capsule.string()};
    ProgramRun run = w.Tool(update);
    const Json saved = vboard::Board::LoadProfileFile(board.string());
    if (!saved["flash"]["faults"]["powerCutAfter"].is_null()) {
        result.detail = "the cut is still armed in the saved board";
        return result;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        run = w.Tool(update);
        if (run.exitCode == 0) {
            break;
        }
        const Json j = Json::accept(run.out) ? Json::parse(run.out) : Json::object();
        if (!j.contains("stopped")) {
            result.detail = "rerun failed: " + run.out + run.err;
            return result;
        }
        if (j["stopped"]["reason"] == "identityLost") {
            result.identityLost = true;
            result.detail = "identity block lost";
            return result;
        }
        const ProgramRun restore =
            w.Tool({"--board", board.string(), "--save-board", board.string(), "restore",
                    j["stopped"]["backup"].get<std::string>()});
        if (restore.exitCode != 0) {
            result.detail = "restore failed: " + restore.out + restore.err;
            return result;
        }
    }
    const Bytes flash = FlashOf(board);
    result.recovered = run.exitCode == 0 && flash == expected;
    result.dataKept = BoardDataKept(flash);
    if (!result.recovered) {
        for (uint32_t i = 0; i < flash.size(); ++i) {
            if (flash[i] != expected[i]) {
                result.detail = "final flash differs at " + Hex(i);
                break;
            }
        }
    }
    return result;
}

// Cut points of an update with these operation offsets: the last operation of every region
// and the first of the next (every boundary), the identity block's erase, and evenly spread
// counts up to `spread` more.
std::vector<uint64_t> CutPoints(const std::vector<uint32_t>& offsets, size_t spread) {
    std::set<uint64_t> cuts;
    for (size_t i = 1; i < offsets.size(); ++i) {
        if (RegionName(offsets[i]) != RegionName(offsets[i - 1])) {
            cuts.insert(i);      // the last operation of the region before
            cuts.insert(i + 1);  // the first of the next
        }
        if (offsets[i] == kIdentityBlock && offsets[i - 1] != kIdentityBlock) {
            cuts.insert(i + 1);  // the identity block's erase
        }
    }
    cuts.insert(1);
    cuts.insert(offsets.size());
    for (size_t k = 1; k <= spread; ++k) {
        cuts.insert(std::max<uint64_t>(1, k * offsets.size() / (spread + 1)));
    }
    std::vector<uint64_t> all(cuts.begin(), cuts.end());
#ifdef ROMFLASH_SWEEP_SAMPLE
    // Under the sanitizers every process is several times slower: an even sample of the
    // boundaries, the identity block's erase always among them, covers the same code.
    if (spread == 0 && all.size() > ROMFLASH_SWEEP_SAMPLE) {
        std::vector<uint64_t> sample;
        for (size_t k = 0; k < ROMFLASH_SWEEP_SAMPLE; ++k) {
            sample.push_back(all[k * (all.size() - 1) / (ROMFLASH_SWEEP_SAMPLE - 1)]);
        }
        for (size_t i = 1; i < offsets.size(); ++i) {
            if (offsets[i] == kIdentityBlock && offsets[i - 1] != kIdentityBlock) {
                sample.push_back(i + 1);
            }
        }
        std::sort(sample.begin(), sample.end());
        sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
        return sample;
    }
#endif
    return all;
}

}  // namespace

// Power cuts spread over a whole new version and over a one-region update: after every cut
// but those between the identity block's erase and its program, the documented recovery ends
// with the flash a clean update makes, the board's SICF records and BSA_ block kept. CI runs
// the region boundaries; ROMFLASH_FULL_SWEEP=1 adds evenly spread cut points and prints the
// measurement.
TEST(RomflashPowerCut, EveryCutButTheIdentityBlocksIsRecoveredWithTheBoardsData) {
    const bool full = std::getenv("ROMFLASH_FULL_SWEEP") != nullptr;
    Workspace w;
    struct Update {
        const char* name;
        fs::path capsule;
        Bytes expected;
        std::vector<uint32_t> offsets;
        double chipSeconds = 0;
    };
    std::vector<Update> updates;
    for (const auto& [name, image] :
         {std::pair<const char*, Bytes>{"new version", NewVersionImage()},
          std::pair<const char*, Bytes>{"one region", OneRegionImage()}}) {
        Update u{name,
                 w.Capsule(std::string(name == std::string("one region") ? "one" : "all") + ".cap",
                           image),
                 {},
                 OperationOffsets(image)};
        u.expected = CleanUpdateResult(w, u.capsule, &u.chipSeconds);
        ASSERT_FALSE(u.offsets.empty());
        // The clean result: the board's data, every other written byte from the capsule.
        ASSERT_TRUE(BoardDataKept(u.expected)) << name;
        for (const char* region : {"FV_DATA", "FV_MAIN", "FV_BB", "NVRAM"}) {
            EXPECT_TRUE(SameRegion(u.expected, image, Region(region).offset, Region(region).size))
                << name << " " << region;
        }
        EXPECT_TRUE(SameRegion(u.expected, BoardImage(), 0, Region("ME").size));
        updates.push_back(std::move(u));
    }
    size_t total = 0;
    for (const Update& u : updates) {
        const std::vector<uint64_t> cuts = CutPoints(u.offsets, full ? 40 : 0);
        std::vector<CutResult> results(cuts.size());
        std::mutex lock;
        size_t next = 0;
        auto worker = [&] {
            for (;;) {
                size_t i;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (next == cuts.size()) {
                        return;
                    }
                    i = next++;
                }
                results[i] = CutAndRecover(u.capsule, cuts[i], u.expected);
                results[i].region = RegionName(u.offsets[cuts[i] - 1]);
            }
        };
        std::thread a(worker), b(worker);
        a.join();
        b.join();
        size_t recovered = 0, kept = 0;
        std::vector<uint64_t> lost;
        for (const CutResult& r : results) {
            SCOPED_TRACE(std::string(u.name) + ": cut after " + std::to_string(r.cut) + " (" +
                         r.region + ")");
            const bool identityWindow = u.offsets[r.cut - 1] == kIdentityBlock &&
                                        (r.cut < 2 || u.offsets[r.cut - 2] != kIdentityBlock);
            if (identityWindow) {
                EXPECT_TRUE(r.identityLost) << r.detail;
                lost.push_back(r.cut);
            } else {
                EXPECT_TRUE(r.recovered) << r.detail;
                EXPECT_TRUE(r.dataKept) << r.detail;
            }
            recovered += r.recovered;
            kept += r.dataKept;
        }
        total += cuts.size();
        std::printf(
            "%s: %zu operations, %zu cut points, %zu recovered, %zu with the board's "
            "data kept, identity lost after cuts:",
            u.name, u.offsets.size(), cuts.size(), recovered, kept);
        for (uint64_t c : lost) {
            std::printf(" %llu", (unsigned long long)c);
        }
        // A cut anywhere from the start of the identity block's sector erase (45 ms on the
        // chip) to the end of its sixteen page programs (0.4 ms each) leaves no identity.
        const double window = lost.empty() ? 0 : 0.045 + 16 * 0.0004;
        std::printf("; %.4f s of %.2f s chip time (%.2f%%)\n", window, u.chipSeconds,
                    u.chipSeconds > 0 ? 100 * window / u.chipSeconds : 0.0);
    }
    if (full) {
        EXPECT_GE(total, 80u);
    }
}
