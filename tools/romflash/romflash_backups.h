// The state folder read as a whole: every backup and record with its board, its checksum and
// what is wrong with it; which record of this board the flash is compared with; the checks a
// backup passes before `restore` writes it; `backups` and `backups --prune`.
//
// A record belongs to one board. The identity block is the same on every board of a model and
// the board data (the SICF board records, the BSA_ block) are what may be lost, so neither keys
// a record alone: a record is this board's when the board data the flash still holds confirm
// it. When the flash holds none, every record of the model fits, and a folder with records of
// several boards names them all instead of picking one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/romflash/romflash_board_data.h"

namespace romflash_tool {

enum class RecordState { Ok, Damaged, Missing };
enum class ChecksumState { Ok, Mismatch, NoChecksum, NoBackup, NotChecked };

struct StateEntry {
    uint32_t sequence = 0;
    std::string recordPath;  // backup-NNNN.json in the folder (absent when Missing)
    RecordState record = RecordState::Ok;
    std::string problem;  // why the record is damaged or missing
    // Written after a restore or an update that replaced board data on purpose: it names an
    // older backup and the board data the flash holds since.
    bool expectedOnly = false;
    std::string backupPath;  // empty when no backup is known
    bool backupInFolder = false;
    uint64_t backupSize = 0;
    ChecksumState checksum = ChecksumState::NotChecked;
    std::string date;  // UTC, of the record (or of the backup when there is no record)
    std::string model;
    std::optional<BoardData> data;  // from the record, else from a sound backup
    bool dataFromBackup = false;
    bool Usable() const { return data.has_value(); }
};

// Every backup-NNNN.json and backup-NNNN.bin of the folder, by sequence number. A damaged or
// missing record takes its board data from its backup when the backup's checksum holds.
// checksums: also check the checksum of every backup (each is read whole).
std::vector<StateEntry> ReadStateFolder(const std::string& stateDir, bool checksums);
ChecksumState CheckBackupChecksum(const std::string& backupPath, const Bytes* image = nullptr);
const char* ChecksumText(ChecksumState s);

// Whose board data these are, as a person reads it off the board: the text of the first SICF
// board record (`OEM1 "board data board 0001"`), else the BSA_ block's first bytes.
std::string BoardLabel(const BoardData& data);
bool SameBoard(const BoardData& a, const BoardData& b);

// The check and update stop: the flash against this board's records. nullopt: go on.
struct BoardStop {
    std::string text;
    nlohmann::ordered_json json;
};
// flash: the board data read from the flash, or nullopt when the library found no identity
// block (every call then fails); recoverPrefix: "romflash-tool --board ... " for the advice.
std::optional<BoardStop> CheckBoardRecords(const std::string& stateDir, const std::string& model,
                                           const std::optional<BoardData>& flash,
                                           const std::string& recoverPrefix,
                                           std::vector<std::string>* notes);

// What stands against writing `image` (the backup at `backupPath`) back onto a flash holding
// `flash` (nullopt: unreadable): its checksum, its record, the board data the flash still
// holds. `replaces`: what the restore would replace of the flash's board data.
struct RestoreCheck {
    std::vector<std::string> problems;
    std::vector<std::string> replaces;
    std::string backupBoard;
    std::string flashBoard;
};
RestoreCheck CheckRestore(const std::string& stateDir, const std::string& backupPath,
                          const Bytes& image, const std::optional<BoardData>& flash);

// `backups`: the list, and with keep set, the prune. flash as for CheckBoardRecords.
struct BackupsReport {
    std::string text;
    nlohmann::ordered_json json;
};
BackupsReport ListBackups(const std::string& stateDir, const std::string& model,
                          const std::optional<BoardData>& flash, std::optional<uint32_t> keep);

}  // namespace romflash_tool
