// romflash-tool's state folder shared by two boards of one model, end to end: the board-data
// stop names the right board's record (or all that fit, with their serial text, when the flash
// holds none), restore refuses a backup whose checksum, record or board data do not fit
// (--force writes it and says what it replaces), a damaged record is reported before an update
// instead of passed over, and `backups` lists and prunes the folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "romflash/layout.h"
#include "sim/vboard/board.h"
#include "sim/vboard/flash_image.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;
using testsupport::ProgramRun;

constexpr uint32_t kSicfStore = 0x564000;
constexpr uint32_t kSicfStoreSize = 0x4000;
constexpr uint32_t kBsaBlock = 0x6A1000;
constexpr uint32_t kBlock = 0x1000;

// Two boards of one model: the same firmware and identity block, their own serial records and
// BSA_ data.
const Bytes& BoardA() {
    return vboard::DefaultBoardImage();
}
const Bytes& BoardB() {
    static const Bytes image = [] {
        vboard::ImageOptions o;
        o.serial = "board 0002";
        return vboard::BuildFlashImage(o);
    }();
    return image;
}

Bytes Erased(Bytes image, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
    for (const auto& [offset, size] : ranges) {
        std::fill(image.begin() + offset, image.begin() + offset + size, 0xFF);
    }
    return image;
}

bool SameBytes(const Bytes& a, const Bytes& b, uint32_t offset, uint32_t size) {
    return std::equal(a.begin() + offset, a.begin() + offset + size, b.begin() + offset);
}

class Workspace {
public:
    fs::path Path(const std::string& name) const { return dir_ / name; }
    fs::path State() const { return dir_ / "state"; }
    fs::path Backup(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "backup-%04d.bin", n);
        return State() / name;
    }
    fs::path Record(int n) const { return Backup(n).replace_extension(".json"); }
    ProgramRun Tool(std::vector<std::string> args) const {
        args.insert(args.begin(), ROMFLASH_TOOL_BINARY);
        return testsupport::RunProgram(
            dir_, std::move(args), {"VBOARD_TRACE=", "ROMFLASH_LIBRARY=", "ROMFLASH_STATE_DIR="},
            {"ROMFLASH_STATE_DIR=" + State().string()});
    }
    // The board's default profile with this flash, saved as NAME.json.
    fs::path Board(const std::string& name, const Bytes& flash) const {
        const auto board = vboard::Board::Create(vboard::Board::DefaultProfile());
        board->Flash().SetImage(flash);
        const fs::path path = Path(name + ".json");
        std::ofstream(path) << board->SaveState().dump();
        return path;
    }
    Bytes Flash(const fs::path& board) const {
        return vboard::Board::Create(vboard::Board::LoadProfileFile(board))->Flash().Image();
    }
    // An update of the board (a capsule that changes FV_DATA), saved back: one backup each.
    void Update(const fs::path& board) const {
        const ProgramRun run = Tool({"--board", board.string(), "--save-board", board.string(),
                                     "update", Capsule().string()});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    }
    fs::path Capsule() const {
        const fs::path path = Path("new.cap");
        if (!fs::exists(path)) {
            vboard::ImageOptions o;
            o.serial = "board 0001";
            o.changedRegion = "FV_DATA";
            testsupport::WriteBinaryFile(path, vboard::WrapCapsule(vboard::BuildFlashImage(o)));
        }
        return path;
    }

private:
    testsupport::ScratchFolder scratch_{"romflash-records"};
    const fs::path dir_ = scratch_.Dir();
};

Json Parse(const ProgramRun& run) {
    EXPECT_TRUE(Json::accept(run.out)) << run.out << run.err;
    return Json::accept(run.out) ? Json::parse(run.out) : Json::object();
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// With board A's records in the folder, board B updates (the folder does not make B lose A's
// data or stop for it); when B's flash later loses board data, the stop names B's backup as long
// as the flash still holds some of B's data, and names both boards, picking none, when it holds
// none. The restore it names brings B's data back.
TEST(RomflashBoardRecords, TwoBoardsOfOneModelShareAStateFolder) {
    Workspace w;
    const fs::path a = w.Board("a", BoardA());
    const fs::path b = w.Board("b", BoardB());
    w.Update(a);  // backup-0001: board A
    w.Update(b);  // backup-0002: board B, A's record in the folder
    const Bytes updatedB = w.Flash(b);
    ASSERT_TRUE(SameBytes(updatedB, BoardB(), kSicfStore, 0x40)) << "B kept its own records";

    struct Case {
        const char* name;
        Bytes flash;
        bool several;  // the flash holds none of its board data
    };
    const Case cases[] = {
        {"SICF store lost", Erased(updatedB, {{kSicfStore, kSicfStoreSize}}), false},
        {"BSA_ block lost", Erased(updatedB, {{kBsaBlock, kBlock}}), false},
        {"both lost", Erased(updatedB, {{kSicfStore, kSicfStoreSize}, {kBsaBlock, kBlock}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path board = w.Board("damaged", c.flash);
        const ProgramRun run =
            w.Tool({"--json", "--board", board.string(), "update", w.Capsule().string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const Json stop = Parse(run).value("stopped", Json::object());
        ASSERT_EQ(stop.value("reason", ""), "boardDataLost") << run.out;
        if (!c.several) {
            EXPECT_EQ(stop["backup"], w.Backup(2).string());
            EXPECT_TRUE(Has(stop["board"].get<std::string>(), "board 0002")) << stop;
        } else {
            EXPECT_TRUE(stop["backup"].is_null()) << "none is picked: " << stop;
            std::set<std::string> backups;
            std::string boards;
            for (const Json& candidate : stop["candidates"]) {
                backups.insert(candidate["backup"].get<std::string>());
                boards += candidate["board"].get<std::string>() + ";";
            }
            EXPECT_EQ(backups, (std::set<std::string>{w.Backup(1).string(), w.Backup(2).string()}));
            EXPECT_TRUE(Has(boards, "board 0001") && Has(boards, "board 0002")) << boards;
        }
        const ProgramRun text = w.Tool({"--board", board.string(), "check", w.Capsule().string()});
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_TRUE(Has(text.out, "board data board 0002")) << text.out;
        EXPECT_EQ(Has(text.out, "board data board 0001"), c.several) << text.out;
        EXPECT_EQ(w.Flash(board), c.flash) << "nothing written";
    }

    // The named restore (B's backup onto B's flash that kept its BSA_ block) is accepted and
    // brings B's records back; check then passes.
    const fs::path board = w.Board("damaged", cases[0].flash);
    const ProgramRun restore = w.Tool({"--board", board.string(), "--save-board", board.string(),
                                       "restore", w.Backup(2).string()});
    ASSERT_EQ(restore.exitCode, 0) << restore.out << restore.err;
    EXPECT_TRUE(SameBytes(w.Flash(board), BoardB(), kSicfStore, 0x40));
    EXPECT_EQ(w.Tool({"--board", board.string(), "check", w.Capsule().string()}).exitCode, 0);
}

// restore refuses a backup that does not fit, writing nothing; --force writes it and says what
// it replaces.
TEST(RomflashBoardRecords, RestoreRefusesABackupThatDoesNotFitUnlessForced) {
    struct Case {
        const char* name;
        const char* problem;   // in the refusal
        const char* replaces;  // in the --force text
    };
    const Case cases[] = {
        {"damaged backup", "do not match its checksum file", "of the flash's board data"},
        {"record cut short", "is damaged", "of the flash's board data"},
        {"record deleted", "is missing", "of the flash's board data"},
        {"other board's backup", "differ from those the flash still holds",
         "SICF record OEM1, SICF record OEM2, BSA_ block"},
    };
    Workspace w;
    const fs::path a = w.Board("a", BoardA());
    const fs::path b = w.Board("b", BoardB());
    w.Update(a);  // backup-0001: A
    w.Update(b);  // backup-0002: B
    fs::copy(w.State(), w.Path("updated"), fs::copy_options::recursive);
    fs::copy_file(a, w.Path("a-updated.json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the folder and board A as the two updates left them.
        fs::remove_all(w.State());
        fs::copy(w.Path("updated"), w.State(), fs::copy_options::recursive);
        fs::copy_file(w.Path("a-updated.json"), a, fs::copy_options::overwrite_existing);
        fs::path backup = w.Backup(1);
        const std::string name = c.name;
        if (name == "damaged backup") {
            Bytes bytes = testsupport::ReadBinaryFile(backup);
            bytes[0x600000] ^= 0x01;
            testsupport::WriteBinaryFile(backup, bytes);
        } else if (name == "record cut short") {
            fs::resize_file(w.Record(1), 100);
        } else if (name == "record deleted") {
            fs::remove(w.Record(1));
        } else {
            backup = w.Backup(2);  // B's backup onto A
        }
        const Bytes before = w.Flash(a);
        const ProgramRun run = w.Tool({"--json", "--board", a.string(), "--save-board", a.string(),
                                       "restore", backup.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const Json j = Parse(run);
        EXPECT_FALSE(j.contains("result")) << "no library call: " << j;
        EXPECT_TRUE(Has(j["restoreCheck"]["problems"].dump(), c.problem)) << j;
        EXPECT_EQ(w.Flash(a), before) << "nothing written";

        const ProgramRun forced = w.Tool({"--board", a.string(), "--save-board", a.string(),
                                          "restore", "--force", backup.string()});
        EXPECT_EQ(forced.exitCode, 0) << forced.out << forced.err;
        EXPECT_TRUE(Has(forced.out, "--force: writing it back although")) << forced.out;
        EXPECT_TRUE(Has(forced.out, std::string("it replaces every region a restore writes")))
            << forced.out;
        EXPECT_TRUE(Has(forced.out, c.replaces)) << forced.out;
        EXPECT_TRUE(
            SameBytes(w.Flash(a), testsupport::ReadBinaryFile(backup), kSicfStore, kSicfStoreSize));
    }
}

// A record the folder cannot read is reported, never passed over: its backup stands in when its
// checksum holds, and without one the update stops instead of losing the SICF records.
TEST(RomflashBoardRecords, ADamagedRecordIsReportedBeforeAnUpdate) {
    struct Case {
        const char* name;
        bool backupKept;
        bool flashLostRecords;
        int exitCode;
        const char* reason;  // of the stop, "" when the update runs
    };
    const Case cases[] = {
        {"backup stands in, records lost", true, true, 1, "boardDataLost"},
        {"backup stands in, flash intact", true, false, 0, ""},
        {"no backup, records lost", false, true, 1, "recordDamaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        const fs::path a = w.Board("a", BoardA());
        w.Update(a);
        fs::resize_file(w.Record(1), 100);
        if (!c.backupKept) {
            fs::remove(w.Backup(1));
        }
        const Bytes flash =
            c.flashLostRecords ? Erased(w.Flash(a), {{kSicfStore, kSicfStoreSize}}) : w.Flash(a);
        const fs::path board = w.Board("a", flash);
        const ProgramRun run = w.Tool({"--json", "--board", board.string(), "--save-board",
                                       board.string(), "update", w.Capsule().string()});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        const Json j = Parse(run);
        EXPECT_EQ(j.value("stopped", Json::object()).value("reason", ""), c.reason) << j;
        const std::string reported =
            j.value("stateNotes", Json::array()).dump() + j.value("stopped", Json::object()).dump();
        EXPECT_TRUE(Has(reported, w.Record(1).string()) && Has(reported, "damaged")) << j;
        if (c.exitCode != 0) {
            EXPECT_EQ(w.Flash(board), flash) << "nothing written, the board's records not lost";
        }
        if (c.backupKept && c.flashLostRecords) {
            EXPECT_EQ(j["stopped"]["backup"], w.Backup(1).string());
        }
    }
}

// `backups` lists every backup with its board and checksum and names the record this board's
// check uses; --prune keeps the newest N and each board's newest record with its backup.
TEST(RomflashBoardRecords, BackupsListsAndPrunes) {
    Workspace w;
    const fs::path a = w.Board("a", BoardA());
    const fs::path b = w.Board("b", BoardB());
    w.Update(a);  // 1: A
    w.Update(a);  // 2: A
    w.Update(b);  // 3: B
    // 4, 5: A, the board data expected since a restore of backup 1 (they name that backup).
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(w.Tool({"--board", a.string(), "--save-board", a.string(), "restore",
                          w.Backup(1).string()})
                      .exitCode,
                  0);
    }
    Bytes damaged = testsupport::ReadBinaryFile(w.Backup(2));
    damaged[0x700000] ^= 0x80;
    testsupport::WriteBinaryFile(w.Backup(2), damaged);

    ProgramRun run = w.Tool({"--json", "--board", b.string(), "backups"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    Json j = Parse(run);
    ASSERT_EQ(j["backups"].size(), 5u) << j;
    const std::vector<std::string> checksums = {"ok", "does not match", "ok", "ok", "ok"};
    for (size_t i = 0; i < 5; ++i) {
        const Json& e = j["backups"][i];
        EXPECT_EQ(e["sequence"], i + 1);
        EXPECT_EQ(e["checksum"], checksums[i]) << e;
        EXPECT_TRUE(Has(e["board"].get<std::string>(), i == 2 ? "board 0002" : "board 0001"));
        EXPECT_FALSE(e["date"].get<std::string>().empty());
    }
    EXPECT_EQ(j["backups"][4]["backup"], w.Backup(1).string());
    EXPECT_EQ(j["boardCheckUses"]["sequence"], 3u) << "B's flash: B's record";
    run = w.Tool({"--board", a.string(), "backups"});
    EXPECT_TRUE(Has(run.out, "uses #0005")) << run.out;

    EXPECT_EQ(w.Tool({"backups", "--prune", "two"}).exitCode, 2);
    // --prune 2 keeps 4 and 5 (the newest), 3 (B's newest) and 1 (the record taken with the
    // backup 4 and 5 name): 2 goes whole.
    run = w.Tool({"--json", "--board", a.string(), "backups", "--prune", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    j = Parse(run);
    EXPECT_TRUE(fs::exists(w.Backup(1)) && fs::exists(w.Record(1)) && fs::exists(w.Record(4)) &&
                fs::exists(w.Record(5)));
    EXPECT_TRUE(fs::exists(w.Backup(3)) && fs::exists(w.Record(3)));
    EXPECT_FALSE(fs::exists(w.Backup(2)) || fs::exists(w.Record(2)) ||
                 fs::exists(w.Backup(2).string() + ".sha256"));
    ASSERT_EQ(j["prune"]["deleted"].size(), 1u) << j;
    EXPECT_EQ(j["prune"]["deleted"][0]["sequence"], 2u);
    EXPECT_GT(j["prune"]["bytesFreed"].get<uint64_t>(), uint64_t(romflash::kFlashSize));
    // --prune 1: record 4 goes, the backup it names stays for 5.
    run = w.Tool({"--board", a.string(), "backups", "--prune", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "deleted #0004")) << run.out;
    EXPECT_FALSE(fs::exists(w.Record(4)));
    EXPECT_TRUE(fs::exists(w.Backup(1)) && fs::exists(w.Record(1)) && fs::exists(w.Record(5)));
    run = w.Tool({"--board", a.string(), "backups", "--prune", "0"});
    EXPECT_TRUE(Has(run.out, "nothing to delete")) << run.out;
    EXPECT_TRUE(Has(run.out, "freed 0.0 MiB")) << run.out;
    // The kept backup still restores: its record was kept with it; so does a `backup OUT`.
    EXPECT_EQ(w.Tool({"--board", a.string(), "restore", w.Backup(1).string()}).exitCode, 0);
    const std::string mine = w.Path("now.bin").string();
    ASSERT_EQ(w.Tool({"--board", a.string(), "backup", mine}).exitCode, 0);
    const ProgramRun restore = w.Tool({"--board", a.string(), "restore", mine});
    EXPECT_EQ(restore.exitCode, 0) << restore.out;
}
