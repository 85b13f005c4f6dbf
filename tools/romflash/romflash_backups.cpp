/*
 * Compares a flash with the board data recorded in a state folder, examines a backup before a
 * restore, and lists or prunes the folder. ReadStateFolder pairs records with backups by sequence
 * number, oldest first, and can take board data from a backup when its record cannot be used.
 * MatchFlash then finds the records that fit the flash; the check and the listing share both
 * steps, so the listing shows which record the check would use. CheckRestore works on one named
 * backup and uses the folder to find its record. Nothing is cached between calls, and files are
 * deleted only when ListBackups gets a keep count.
 */
#include "tools/romflash/romflash_backups.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "romflash/layout.h"
#include "tools/romflash/romflash_checksum.h"
#include "tools/romflash/romflash_identity.h"
#include "tools/romflash/romflash_report.h"
#include "tools/romflash/romflash_state.h"

namespace romflash_tool {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Both suffixes are appended to the whole backup path: "b.bin" goes with "b.bin.sha256" and
// "b.bin.board.json".
constexpr char kChecksumSuffix[] = ".sha256";
constexpr char kBesideSuffix[] = ".board.json";

// Pads to at least four digits: 7 gives "#0007", 12345 gives "#12345". ReadStateFolder cuts off
// the "#" to rebuild a file name.
std::string Numbered(uint32_t sequence) {
    char text[16];
    std::snprintf(text, sizeof text, "#%04u", sequence);
    return text;
}

// The date is the file's modification time, so rewriting a record changes it. Returns an empty
// string when the time cannot be read; the listing shows "?" for that.
std::string UtcDate(const fs::path& path) {
    std::error_code error;
    const auto when = fs::last_write_time(path, error);
    if (error) {
        return "";
    }
    using namespace std::chrono;
    const auto sys = time_point_cast<seconds>(file_clock::to_sys(when));
    // Flooring to whole days splits the time: the day gives the calendar date, and the remainder,
    // under 24 hours, gives the clock time.
    const auto day = floor<days>(sys);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{sys - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

std::string Size(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

// equivalent() sees through links but needs existing files. When it does not confirm a match, the
// normalized absolute paths are compared, so "s/../s/a.bin" still equals "s/a.bin" after the file
// is gone.
bool SamePath(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    return fs::absolute(a, error).lexically_normal() == fs::absolute(b, error).lexically_normal();
}

// The store header and the identity offset do not count: they alone do not make a flash hold board
// data here.
bool HoldsBoardData(const BoardData& d) {
    return !d.records.empty() || d.bsa.has_value();
}

// How the board data of a record agree with the flash's: parts the flash holds with the same
// bytes, and parts it holds with others (a record of another tag counts as other data).
struct Fit {
    int confirmed = 0;
    int contradicted = 0;
};

// Parts that only the record has count neither way, since they are lost rather than contradicted.
// Example: the record has A=1, B=2, D=4 and the flash has A=1, B=9, C=3. A confirms, B
// contradicts, C contradicts because the record lacks that tag, and D is ignored, giving 1
// confirmed and 2 contradicted.
Fit FitOf(const BoardData& record, const BoardData& flash) {
    Fit fit;
    for (const BoardRecord& r : record.records) {
        bool same = false;
        bool tagged = false;
        for (const BoardRecord& f : flash.records) {
            // A tag may occur more than once in the flash; one occurrence with equal bytes is
            // enough to confirm the record's part.
            same = same || (f.tag == r.tag && f.bytes == r.bytes);
            tagged = tagged || f.tag == r.tag;
        }
        fit.confirmed += same;
        fit.contradicted += !same && tagged;
    }
    for (const BoardRecord& f : flash.records) {
        fit.contradicted += std::none_of(record.records.begin(), record.records.end(),
                                         [&](const BoardRecord& r) { return r.tag == f.tag; });
    }
    // The BSA block is compared as one part. A flash that has one counts against a record without
    // it, while a flash without one adds nothing.
    if (flash.bsa) {
        if (record.bsa && *record.bsa == *flash.bsa) {
            ++fit.confirmed;
        } else {
            ++fit.contradicted;
        }
    }
    return fit;
}

// Reads a 32-bit length at byte 4 and the text from byte 8, drops trailing NULs, and returns an
// empty string unless the rest is printable ASCII. BoardLabel takes the empty result as a sign to
// try another record.
std::string RecordText(const BoardRecord& r) {
    uint32_t length = 0;
    if (r.bytes.size() >= 8) {
        std::memcpy(&length, r.bytes.data() + 4, 4);
    }
    // The sum is made in 64 bits, so a length near 2^32 cannot wrap around and pass the size test.
    if (length == 0 || r.bytes.size() < 8 + uint64_t(length)) {
        return "";
    }
    std::string text(r.bytes.begin() + 8, r.bytes.begin() + 8 + length);
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    if (text.empty() ||
        std::any_of(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7E; })) {
        return "";
    }
    return text.size() > 48 ? text.substr(0, 48) + "..." : text;
}

// Stops at the end of the bytes, so short input gives fewer digits and a start past the end gives
// an empty string.
std::string HexStart(const Bytes& bytes, size_t from, size_t n) {
    std::string out;
    char two[4];
    for (size_t i = from; i < bytes.size() && i < from + n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// An empty result stands for an image that could not be read. Callers test for emptiness or for
// the full flash size instead of handling an exception.
Bytes ReadImage(const std::string& path) {
    try {
        return ReadWholeFile(path, romflash::kFlashSize);
    } catch (const ToolError&) {
        return {};
    }
}

// The records a flash is compared with.
struct Match {
    const StateEntry* own = nullptr;          // confirmed by the board data the flash holds
    std::vector<const StateEntry*> boards;    // flash holds none: the newest record of each board
    std::vector<const StateEntry*> unusable;  // damaged or missing, no sound backup: board unknown
    // Also set when the flash's board data could not be read at all; boards is filled only in this
    // case, and own then stays null.
    bool holdsNone = false;
};

// The result points into entries, so that vector must outlive it and must not be changed
// meanwhile. Usable entries must carry data, because it is dereferenced here.
Match MatchFlash(const std::vector<StateEntry>& entries, const std::string& model,
                 const std::optional<BoardData>& flash) {
    Match m;
    std::vector<const StateEntry*> candidates;
    for (const StateEntry& e : entries) {
        // Unusable entries are kept whatever their model, while usable ones of another model are
        // left out.
        if (!e.Usable()) {
            m.unusable.push_back(&e);
        } else if (e.model == model) {
            candidates.push_back(&e);
        }
    }
    if (flash && HoldsBoardData(*flash)) {
        int bestScore = 0;
        int bestConfirmed = 0;
        for (const StateEntry* e : candidates) {  // oldest first: the newest wins a tie
            const Fit fit = FitOf(*e->data, *flash);
            const int score = fit.confirmed - fit.contradicted;
            // At least one confirmed part is required, so a record that shares nothing with the
            // flash is not chosen. The null test lets a first match in even with a negative score:
            // 1 confirmed and 2 contradicted gives -1. On equal scores more confirmed parts win:
            // 3-2 beats 1-0, though both score 1.
            if (fit.confirmed > 0 && (m.own == nullptr || score > bestScore ||
                                      (score == bestScore && fit.confirmed >= bestConfirmed))) {
                m.own = e;
                bestScore = score;
                bestConfirmed = fit.confirmed;
            }
        }
        return m;
    }
    m.holdsNone = true;
    // Walking from the newest back makes the first record seen for a board its newest; older ones
    // with the same data are skipped. Records without board data are left out, as they cannot tell
    // one board from another.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        const bool known = std::any_of(m.boards.begin(), m.boards.end(), [&](const StateEntry* b) {
            return SameBoard(*b->data, *(*it)->data);
        });
        if (!known && HoldsBoardData(*(*it)->data)) {
            m.boards.push_back(*it);
        }
    }
    return m;
}

std::string EntryName(const StateEntry& e) {
    return e.recordPath.empty() ? Numbered(e.sequence) : e.recordPath;
}

// Meant for entries whose record is not Ok: every state but Missing is worded as damaged.
std::string DamageText(const StateEntry& e) {
    return "record " + EntryName(e) + " is " +
           (e.record == RecordState::Missing ? "missing" : "damaged") + " (" + e.problem + ")";
}

// Absent values are written as null so that the keys stay present; "problem" is the exception and
// appears only when there is one.
Json EntryJson(const StateEntry& e) {
    Json j;
    j["sequence"] = e.sequence;
    j["date"] = e.date;
    j["board"] = e.data ? Json(BoardLabel(*e.data)) : Json(nullptr);
    j["model"] = e.model;
    j["record"] = e.recordPath.empty() ? Json(nullptr) : Json(e.recordPath);
    j["recordState"] = e.record == RecordState::Ok        ? "ok"
                       : e.record == RecordState::Damaged ? "damaged"
                                                          : "missing";
    if (!e.problem.empty()) {
        j["problem"] = e.problem;
    }
    j["kind"] = e.expectedOnly ? "expected" : "backup";
    j["backup"] = e.backupPath.empty() ? Json(nullptr) : Json(e.backupPath);
    j["backupSize"] = e.backupSize;
    j["checksum"] = ChecksumText(e.checksum);
    j["boardDataFromBackup"] = e.dataFromBackup;
    return j;
}

// The key is written even when the list is empty, so a reader of the JSON can tell "none damaged"
// from "not reported".
void AddDamaged(const Match& m, Json& stop) {
    Json damaged = Json::array();
    for (const StateEntry* e : m.unusable) {
        damaged.push_back({{"record", EntryName(*e)}, {"problem", e->problem}});
    }
    stop["damagedRecords"] = damaged;
}

}  // namespace

// NotChecked leaves the switch for the final return, which also covers values outside the enum.
// Without a default label, compilers can warn when a new state is not handled.
const char* ChecksumText(ChecksumState s) {
    switch (s) {
        case ChecksumState::Ok:
            return "ok";
        case ChecksumState::Mismatch:
            return "does not match";
        case ChecksumState::NoChecksum:
            return "no .sha256";
        case ChecksumState::NoBackup:
            return "no backup";
        case ChecksumState::NotChecked:
            break;
    }
    return "not checked";
}

// Pass the image when it is already in memory; with null the file is read here, and an unreadable
// one gives NoBackup. With an image given, the result is Ok, Mismatch or NoChecksum.
ChecksumState CheckBackupChecksum(const std::string& backupPath, const Bytes* image) {
    Bytes read;
    if (image == nullptr) {
        read = ReadImage(backupPath);
        if (read.empty()) {
            return ChecksumState::NoBackup;
        }
        image = &read;
    }
    std::ifstream file(backupPath + kChecksumSuffix);
    std::string digest;
    // Takes the first word, so a sha256sum line of digest and file name works too. An empty
    // checksum file counts as none. The comparison is exact, including the case of the hex digits.
    if (!file || !(file >> digest)) {
        return ChecksumState::NoChecksum;
    }
    return digest == Sha256Hex(*image) ? ChecksumState::Ok : ChecksumState::Mismatch;
}

// Prefers the first record with readable text, then the hex of the first record, then that of the
// BSA block. The hex forms show up to eight bytes from byte 8 on.
std::string BoardLabel(const BoardData& data) {
    for (const BoardRecord& r : data.records) {
        const std::string text = RecordText(r);
        if (!text.empty()) {
            return TagText(r.tag) + " \"" + text + "\"";
        }
    }
    if (!data.records.empty()) {
        return TagText(data.records.front().tag) + " " + HexStart(data.records.front().bytes, 8, 8);
    }
    if (data.bsa) {
        return "BSA_ " + HexStart(*data.bsa, 8, 8);
    }
    return "no board data";
}

// Compares position by position, so the same records in another order count as another board. The
// store header and identity offset are not compared; CheckRestore tests the header itself.
bool SameBoard(const BoardData& a, const BoardData& b) {
    if (a.records.size() != b.records.size() || a.bsa != b.bsa) {
        return false;
    }
    for (size_t i = 0; i < a.records.size(); ++i) {
        if (a.records[i].tag != b.records[i].tag || a.records[i].bytes != b.records[i].bytes) {
            return false;
        }
    }
    return true;
}

// Entries come back in ascending sequence order, which MatchFlash and the pruning rely on as
// oldest to newest. With checksums false, only backups whose record is missing or damaged are read
// and hashed, which spares reading the other images. A folder that does not exist gives an empty
// list.
std::vector<StateEntry> ReadStateFolder(const std::string& stateDir, bool checksums) {
    std::error_code error;
    std::map<uint32_t, StateEntry> bySequence;
    if (!fs::is_directory(stateDir, error)) {
        return {};
    }
    for (const auto& item : fs::directory_iterator(stateDir, error)) {
        const std::string name = item.path().filename().string();
        // A result of 0 means that the name is not a state file, so 0 cannot serve as a sequence
        // number. A record and a backup with the same number meet in one map entry.
        if (const uint32_t n = StateFileSequence(name, ".json")) {
            bySequence[n].recordPath = item.path().string();
        } else if (const uint32_t b = StateFileSequence(name, ".bin")) {
            bySequence[b].backupPath = item.path().string();
        }
    }
    std::vector<StateEntry> entries;
    for (auto& [sequence, e] : bySequence) {
        e.sequence = sequence;
        // Kept aside because the record's own "backup" field overwrites the path; if a later field
        // fails, the file found by its number is put back.
        const std::string folderBackup = e.backupPath;
        if (e.recordPath.empty()) {
            e.record = RecordState::Missing;
            e.problem = "no backup-" + Numbered(sequence).substr(1) + ".json beside its backup";
        } else {
            try {
                std::ifstream in(e.recordPath);
                const Json j = Json::parse(in);
                e.backupPath = j.at("backup").get<std::string>();
                // A path that was not UTF-8 is kept with U+FFFD in its place; a backup of the
                // state folder is found there by its name.
                const fs::path beside = fs::path(stateDir) / fs::path(e.backupPath).filename();
                // The recorded path wins while it exists. This also finds backups after the folder
                // was moved: "/old/backup-0003.bin" is then looked up as backup-0003.bin in
                // stateDir.
                if (!fs::exists(e.backupPath, error) && fs::exists(beside, error)) {
                    e.backupPath = beside.string();
                }
                e.model = j.at("model").get<std::string>();
                // A record without a "kind" counts as a backup.
                e.expectedOnly = j.value("kind", "backup") == "expected";
                e.data = BoardDataFromJson(j.at("boardData"));
            } catch (const Json::parse_error&) {
                e.record = RecordState::Damaged;
                e.problem = "not JSON: cut short or overwritten";
                // Undoes what was read before the failure, so a half-read record passes on neither
                // its path nor its board data.
                e.backupPath = folderBackup;
                e.data.reset();
                e.expectedOnly = false;
            } catch (const std::exception& ex) {
                e.record = RecordState::Damaged;
                e.problem = std::string("a field is missing or wrong: ") + ex.what();
                e.backupPath = folderBackup;
                e.data.reset();
                e.expectedOnly = false;
            }
        }
        if (!e.backupPath.empty() && fs::is_regular_file(e.backupPath, error)) {
            e.backupSize = fs::file_size(e.backupPath, error);
            // Compared as directories, not as text, so another spelling of the folder still
            // matches. Pruning deletes a backup only when this is set.
            e.backupInFolder =
                fs::equivalent(fs::path(e.backupPath).parent_path(), stateDir, error);
        } else {
            e.checksum = ChecksumState::NoBackup;
        }
        const bool needsBackup = e.record != RecordState::Ok;
        if (e.checksum != ChecksumState::NoBackup && (checksums || needsBackup)) {
            const Bytes image = ReadImage(e.backupPath);
            // A file of another size is not a flash image and is treated like a missing backup.
            e.checksum = image.size() == romflash::kFlashSize
                             ? CheckBackupChecksum(e.backupPath, &image)
                             : ChecksumState::NoBackup;
            // Board data are taken from the image only when its checksum holds; a changed file
            // could otherwise name the wrong board.
            if (needsBackup && e.checksum == ChecksumState::Ok) {
                e.model = ReadIdentityFields(image).model;
                e.data = ReadBoardData(image);
                e.dataFromBackup = true;
            }
        }
        e.date = UtcDate(e.recordPath.empty() ? e.backupPath : e.recordPath);
        entries.push_back(std::move(e));
    }
    return entries;
}

// Returns nothing when the command may go on, otherwise a stop with its text and JSON. Remarks
// that do not stop the command go to notes, which must not be null.
std::optional<BoardStop> CheckBoardRecords(const std::string& stateDir, const std::string& model,
                                           const std::optional<BoardData>& flash,
                                           const std::string& recoverPrefix,
                                           std::vector<std::string>* notes) {
    const std::vector<StateEntry> entries = ReadStateFolder(stateDir, false);
    const Match m = MatchFlash(entries, model, flash);
    for (const StateEntry& e : entries) {
        if (e.dataFromBackup) {
            notes->push_back(DamageText(e) + "; its board data (board " + BoardLabel(*e.data) +
                             ") were read from its backup " + e.backupPath +
                             ", whose checksum holds");
        }
    }
    // Without flash data the loss is the identity block itself, shown by its recorded offset, such
    // as 0x00001000. The entry passed in must carry data.
    const auto lostOf = [&](const StateEntry& e) {
        if (!flash) {
            return std::vector<std::string>{"identity block at " + [&] {
                char t[16];
                std::snprintf(t, sizeof t, "0x%08X", e.data->identityOffset);
                return std::string(t);
            }()};
        }
        return LostBoardData(*e.data, *flash);
    };
    BoardStop stop;
    Json& j = stop.json;
    const std::string identityAdvice =
        "Without its identity block the update library can neither read nor write this flash, "
        "and a real board does not start from it: no software can recover it.";

    // Taken when the flash holds board data, or when it holds none but the folder leaves one
    // possible board. One known board plus a damaged record does not qualify, since the damaged
    // one may be this board's.
    if (!m.holdsNone || (m.boards.size() == 1 && m.unusable.empty())) {
        const StateEntry* own = m.holdsNone ? m.boards.front() : m.own;
        // own can be null only when the flash does hold board data, which is why *flash may be
        // dereferenced further down.
        if (own == nullptr) {
            if (m.unusable.empty()) {
                return std::nullopt;  // a board this folder has no record of
            }
        } else {
            const std::vector<std::string> lost = lostOf(*own);
            // With a matching record found, damaged ones do not block the command; they are only
            // reported.
            for (const StateEntry* e : m.unusable) {
                notes->push_back(DamageText(*e) +
                                 " and its backup cannot stand in for it; the "
                                 "flash's board data are those of record " +
                                 own->recordPath);
            }
            // The flash still holds what the record lists, so there is nothing to stop for.
            if (lost.empty()) {
                return std::nullopt;
            }
            const std::string board = BoardLabel(*own->data);
            const std::string recover = recoverPrefix + "restore " + own->backupPath;
            j["reason"] = flash ? "boardDataLost" : "identityLost";
            j["lost"] = lost;
            j["backup"] = own->backupPath;
            j["record"] = own->recordPath;
            j["board"] = board;
            stop.text = "the flash lacks the board's own data that the backup " + own->backupPath +
                        " holds (board " + board + ", record " + EntryName(*own) + "):\n";
            for (const std::string& part : lost) {
                stop.text += "  " + part + "\n";
            }
            stop.text += "nothing was written.\n";
            // Restoring through the tool needs a readable flash. Without the identity block the
            // advice is a hardware programmer instead.
            if (flash) {
                j["recover"] = recover;
                stop.text += "Recover with `" + recover + "`, then run this command again.\n";
            } else {
                j["recover"] = "hardware programmer";
                stop.text += identityAdvice + " Write the backup " + own->backupPath +
                             " to the chip with a hardware programmer.\n";
            }
            return stop;
        }
        // The flash holds board data no sound record confirms, and a record is damaged: it may
        // have been this board's.
        j["reason"] = "recordDamaged";
        // The same keys as in the other stops are written, empty or null, because no backup can be
        // named here.
        j["lost"] = Json::array();
        j["backup"] = nullptr;
        j["record"] = nullptr;
        AddDamaged(m, j);
        // The advice is to list the folder: no backup is known to belong to this board.
        j["recover"] = recoverPrefix + "backups";
        stop.text = "no sound record of the state folder holds this board's data (board " +
                    BoardLabel(*flash) + "), and:\n";
        for (const StateEntry* e : m.unusable) {
            stop.text += "  " + DamageText(*e) + "; its backup cannot stand in for it (" +
                         ChecksumText(e->checksum) + ")\n";
        }
        stop.text +=
            "it may be this board's, and the flash cannot be checked against the board data it "
            "held.\nnothing was written.\nLook at the folder with `" +
            recoverPrefix +
            "backups`; once you know a damaged record is not this board's, delete it, then run "
            "this command again.\n";
        return stop;
    }
    // Neither a known board nor a damaged record: there is nothing to compare with, so the command
    // may go on.
    if (m.boards.empty() && m.unusable.empty()) {
        return std::nullopt;
    }
    // The flash holds none of its board data and the folder knows several boards (or a damaged
    // record of an unknown one): which board this is cannot be told, so none is picked.
    j["reason"] = flash ? "boardDataLost" : "identityLost";
    j["lost"] = Json::array();
    j["backup"] = nullptr;
    j["record"] = nullptr;
    j["recover"] = flash ? Json(nullptr) : Json("hardware programmer");
    Json candidates = Json::array();
    // Each damaged record counts as one more board because its owner is unknown: two known boards
    // and one damaged record give "3 boards".
    stop.text = flash ? "the flash holds none of the board's own data (no SICF board record, no "
                        "BSA_ block), and the state folder has records of " +
                            std::to_string(m.boards.size() + m.unusable.size()) +
                            " boards of this model; which one this board is cannot be told "
                            "from the flash, so none is picked:\n"
                      : "the flash has no identity block, and the state folder has records of " +
                            std::to_string(m.boards.size() + m.unusable.size()) +
                            " boards of this model; none is picked:\n";
    for (const StateEntry* e : m.boards) {
        const std::string board = BoardLabel(*e->data);
        const std::string recover = recoverPrefix + "restore " + e->backupPath;
        // Each candidate carries its own losses and recovery step, while the top-level fields stay
        // empty so that no board looks chosen.
        candidates.push_back({{"board", board},
                              {"backup", e->backupPath},
                              {"record", e->recordPath},
                              {"lost", lostOf(*e)},
                              {"recover", flash ? Json(recover) : Json("hardware programmer")}});
        stop.text +=
            "  board " + board + ": backup " + e->backupPath + " (record " + EntryName(*e) + ")\n";
        if (flash) {
            stop.text += "    if this is that board: `" + recover + "`\n";
        }
    }
    for (const StateEntry* e : m.unusable) {
        stop.text += "  " + DamageText(*e) + ": its board is not known\n";
    }
    AddDamaged(m, j);
    j["candidates"] = candidates;
    stop.text += "nothing was written.\n";
    stop.text += flash ? "Find which board this is (the serial text above, from each backup's "
                         "records), restore that board's backup, then run this command again.\n"
                       : identityAdvice +
                             " Write this board's backup to the chip with a hardware programmer "
                             "(the serial text above tells the boards apart).\n";
    return stop;
}

// Gathers problems instead of stopping at the first, and leaves the decision to the caller. image
// must hold the contents of backupPath, as both its checksum and its board data are taken from it.
RestoreCheck CheckRestore(const std::string& stateDir, const std::string& backupPath,
                          const Bytes& image, const std::optional<BoardData>& flash) {
    RestoreCheck c;
    const BoardData mine = ReadBoardData(image);
    c.backupBoard = BoardLabel(mine);
    switch (CheckBackupChecksum(backupPath, &image)) {
        case ChecksumState::NoChecksum:
            c.problems.push_back("it has no checksum file " + backupPath + kChecksumSuffix +
                                 ": its bytes cannot be checked");
            break;
        case ChecksumState::Mismatch:
            c.problems.push_back("its bytes do not match its checksum file " + backupPath +
                                 kChecksumSuffix + " (the file changed since the backup)");
            break;
        // Ok is the one state that can arrive here, since an image was passed in.
        default:
            break;
    }
    // Its record: the state folder's that was taken with it, else FILE.board.json beside it.
    const std::vector<StateEntry> entries = ReadStateFolder(stateDir, false);
    const StateEntry* own = nullptr;
    for (const StateEntry& e : entries) {
        // Entries of kind "expected" name this backup but were not taken with it, so they are
        // skipped. The loop runs on after a match, so the newest matching record is used.
        if (!e.expectedOnly && !e.backupPath.empty() && SamePath(e.backupPath, backupPath)) {
            own = &e;
        }
    }
    std::optional<BoardData> recorded;
    std::string recordName;
    if (own != nullptr) {
        recordName = EntryName(*own);
        // recorded stays empty here even if the entry has data: those came from the backup, and
        // comparing a backup with itself would prove nothing.
        if (own->record != RecordState::Ok) {
            c.problems.push_back("its " + DamageText(*own));
        } else {
            recorded = own->data;
        }
    } else if (fs::exists(backupPath + kBesideSuffix)) {
        recordName = backupPath + kBesideSuffix;
        try {
            std::ifstream in(recordName);
            // A parse error or a missing field becomes a problem in the report and does not end
            // the check.
            recorded = BoardDataFromJson(Json::parse(in).at("boardData"));
        } catch (const std::exception& ex) {
            c.problems.push_back("its record " + recordName + " is damaged (" + ex.what() + ")");
        }
    } else {
        c.problems.push_back("no record names it (neither one of the state folder " + stateDir +
                             " nor " + backupPath + kBesideSuffix +
                             "): whose board data it holds is not recorded");
    }
    // The store header needs its own test because SameBoard leaves it out.
    if (recorded && (!SameBoard(*recorded, mine) || recorded->storeHeader != mine.storeHeader)) {
        c.problems.push_back("its record " + recordName + " is damaged: it holds board " +
                             BoardLabel(*recorded) + "'s data, the backup board " + c.backupBoard +
                             "'s");
    }
    // The problems found so far stand, but the two boards cannot be compared.
    if (!flash) {
        c.flashBoard = "unknown";
        c.replaces.push_back("the flash's board data, which cannot be read");
        return c;
    }
    c.flashBoard = BoardLabel(*flash);
    // The arguments are the other way round than in CheckBoardRecords: this asks what the flash
    // holds that writing the backup would replace.
    c.replaces = LostBoardData(*flash, mine);
    // Parts missing from the flash do not contradict the backup, so a flash that lost some or all
    // of its board data can be restored without a problem being raised.
    if (!HoldsBoardData(*flash) || FitOf(mine, *flash).contradicted == 0) {
        return c;
    }
    // After an update that replaced board data on purpose, the state folder records the data
    // the flash holds since, naming the backup taken before it: that backup is this board's.
    for (const StateEntry& e : entries) {
        if (e.expectedOnly && e.Usable() && SamePath(e.backupPath, backupPath)) {
            const Fit fit = FitOf(*e.data, *flash);
            // Both conditions matter: something must match and nothing may differ, otherwise an
            // expectation recorded for other data would excuse a backup of another board.
            if (fit.confirmed > 0 && fit.contradicted == 0) {
                return c;
            }
        }
    }
    std::string parts;
    for (const std::string& p : c.replaces) {
        parts += (parts.empty() ? "" : ", ") + p;
    }
    c.problems.push_back("its board data (board " + c.backupBoard +
                         ") differ from those the flash still holds (board " + c.flashBoard +
                         "): " + parts);
    return c;
}

// Without keep this only lists. With keep it also deletes files, and it throws a ToolError
// carrying the report text if some of them could not be deleted.
BackupsReport ListBackups(const std::string& stateDir, const std::string& model,
                          const std::optional<BoardData>& flash, std::optional<uint32_t> keep) {
    BackupsReport r;
    // Asks for checksums, so each backup found is read and hashed; this is the slow part of a
    // listing.
    std::vector<StateEntry> entries = ReadStateFolder(stateDir, true);
    Json& j = r.json;
    j["stateDir"] = stateDir;
    Json list = Json::array();
    uint64_t total = 0;
    r.text = "state folder " + stateDir + ": " + std::to_string(entries.size()) + " backups\n";
    for (const StateEntry& e : entries) {
        list.push_back(EntryJson(e));
        // Backups outside the folder are listed but do not add to its size.
        total += e.backupInFolder ? e.backupSize : 0;
        std::string line = "  " + Numbered(e.sequence) + "  " + (e.date.empty() ? "?" : e.date) +
                           "  board " + (e.data ? BoardLabel(*e.data) : "not known") + "  " +
                           (e.backupPath.empty() ? "no backup" : e.backupPath) + "  " +
                           Size(e.backupSize) + "  checksum " + ChecksumText(e.checksum);
        if (e.expectedOnly) {
            line += "  (board data expected since a restore or an update that replaced them)";
        }
        if (e.record != RecordState::Ok) {
            line += "  " + DamageText(e);
            if (e.dataFromBackup) {
                line += ", board data read from its backup";
            }
        }
        r.text += line + "\n";
    }
    j["backups"] = list;
    j["bytesInFolder"] = total;
    r.text += "backups in the folder: " + Size(total) + "\n";

    const Match m = MatchFlash(entries, model, flash);
    // These branches follow the choice made in CheckBoardRecords and must change together with it,
    // or the listing would name a record the check does not use.
    if (!m.holdsNone && m.own != nullptr) {
        j["boardCheckUses"] = EntryJson(*m.own);
        r.text += "the board-data check of this board uses " + Numbered(m.own->sequence) +
                  " (board " + BoardLabel(*m.own->data) + ", backup " + m.own->backupPath + ")\n";
    } else if (m.holdsNone && m.boards.size() == 1 && m.unusable.empty()) {
        j["boardCheckUses"] = EntryJson(*m.boards.front());
        r.text += "the flash holds none of its board data; the board-data check uses " +
                  Numbered(m.boards.front()->sequence) + " (board " +
                  BoardLabel(*m.boards.front()->data) + ")\n";
    } else if (m.holdsNone && m.boards.size() + m.unusable.size() > 1) {
        j["boardCheckUses"] = nullptr;
        Json fitting = Json::array();
        std::string names;
        for (const StateEntry* e : m.boards) {
            fitting.push_back(EntryJson(*e));
            names += (names.empty() ? "" : ", ") + Numbered(e->sequence) + " (board " +
                     BoardLabel(*e->data) + ")";
        }
        j["fitting"] = fitting;
        r.text +=
            "the flash holds none of its board data and records of several boards fit: " + names +
            "; the board-data check names them all and picks none\n";
    } else {
        j["boardCheckUses"] = nullptr;
        r.text +=
            "no record of this folder fits the board's flash: the board-data check has "
            "nothing to compare\n";
    }
    if (!keep) {
        return r;
    }

    // Keep the newest N and each board's newest record, and the backups those name.
    std::set<uint32_t> kept;
    for (size_t i = 0; i < entries.size(); ++i) {
        // With 5 entries and keep 2, indexes 3 and 4 stay. Adding to i instead of subtracting from
        // the size means that keep 9 of 5 retains them all rather than wrapping below zero.
        if (i + *keep >= entries.size()) {
            kept.insert(entries[i].sequence);
        }
    }
    std::vector<const StateEntry*> newestOfBoard;
    // Newest first, so the first record met for a board is the one to keep, even when it is older
    // than the newest N.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!it->Usable()) {
            kept.insert(it->sequence);  // whose it is cannot be told: left for a person
            continue;
        }
        // The model is compared as well, so equal board data under two models keep one record
        // each.
        const bool known =
            std::any_of(newestOfBoard.begin(), newestOfBoard.end(), [&](const StateEntry* b) {
                return b->model == it->model && SameBoard(*b->data, *it->data);
            });
        if (!known) {
            newestOfBoard.push_back(&*it);
            kept.insert(it->sequence);
        }
    }
    std::set<std::string> keptBackups;
    for (const StateEntry& e : entries) {
        if (kept.count(e.sequence) && !e.backupPath.empty()) {
            // Stored as normalized absolute paths so that two spellings of one file match; the
            // lookups below must use the same form.
            keptBackups.insert(fs::absolute(e.backupPath).lexically_normal().string());
        }
    }
    // A kept backup keeps the record taken with it: restore checks it against that record.
    for (const StateEntry& e : entries) {
        // Entries of kind "expected" are not added, since they merely refer to a backup taken
        // earlier. A record added here names a backup already in keptBackups, so no second pass is
        // needed.
        if (!e.expectedOnly && !e.backupPath.empty() &&
            keptBackups.count(fs::absolute(e.backupPath).lexically_normal().string())) {
            kept.insert(e.sequence);
        }
    }
    uint64_t freed = 0;
    Json deleted = Json::array();
    std::string failures;
    // A file that is not there is skipped silently, and a failed deletion is noted so that the
    // rest can go on. If two deleted entries share a backup, it is counted once, as the second
    // attempt finds it gone.
    const auto remove = [&](const std::string& path, std::vector<std::string>& names) {
        std::error_code error;
        // The size has to be read before the file is removed.
        const uint64_t size = fs::file_size(path, error);
        if (error) {
            return;  // not there
        }
        if (fs::remove(path, error)) {
            freed += size;
            names.push_back(fs::path(path).filename().string());
        } else {
            failures += "  cannot delete " + path + ": " + error.message() + "\n";
        }
    };
    r.text += "pruning to the newest " + std::to_string(*keep) +
              " and each board's newest record and backup:\n";
    for (const StateEntry& e : entries) {
        if (kept.count(e.sequence)) {
            continue;
        }
        std::vector<std::string> names;
        const uint64_t before = freed;
        if (!e.recordPath.empty()) {
            remove(e.recordPath, names);
        }
        const bool backupKept =
            keptBackups.count(fs::absolute(e.backupPath).lexically_normal().string()) > 0;
        std::string note;
        // A backup that a kept entry also names stays, even though this record goes.
        if (!e.backupPath.empty() && !backupKept) {
            if (e.backupInFolder) {
                remove(e.backupPath, names);
                // The checksum file goes with its backup, since it has no use alone.
                remove(e.backupPath + kChecksumSuffix, names);
            } else {
                note = " (its backup " + e.backupPath + " lies outside the folder and stays)";
            }
        }
        deleted.push_back({{"sequence", e.sequence},
                           {"board", e.data ? Json(BoardLabel(*e.data)) : Json(nullptr)},
                           {"files", names},
                           {"bytes", freed - before}});
        std::string files;
        for (const std::string& n : names) {
            files += (files.empty() ? "" : ", ") + n;
        }
        r.text += "  deleted " + Numbered(e.sequence) + " (board " +
                  (e.data ? BoardLabel(*e.data) : "not known") +
                  "): " + (files.empty() ? "nothing" : files) + ", " + Size(freed - before) + note +
                  "\n";
    }
    if (deleted.empty()) {
        r.text += "  nothing to delete\n";
    }
    r.text += failures;
    r.text += "freed " + Size(freed) + " (" + std::to_string(freed) + " bytes)\n";
    Json prune;
    prune["keep"] = *keep;
    prune["deleted"] = deleted;
    prune["bytesFreed"] = freed;
    j["prune"] = prune;
    // Thrown after the other deletions were tried, with the full report in the message, so the
    // user still sees what was deleted and what was not.
    if (!failures.empty()) {
        throw ToolError(kExitNotFound, r.text + "some files could not be deleted");
    }
    return r;
}

}  // namespace romflash_tool
