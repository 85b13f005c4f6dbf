// The flashing tool's state folder: the backups it takes before every update and, for each
// backup, a record of the board's own data as it should be ("backup-NNNN.json"). The newest
// record of this board model is what a later check or update compares the flash with.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "tools/romflash/romflash_board_data.h"

namespace romflash_tool {

// --state-dir when given, else ROMFLASH_STATE_DIR, else the user's state folder:
// $XDG_STATE_HOME/romflash-tool, $HOME/.local/state/romflash-tool, or on Windows
// %LOCALAPPDATA%\romflash-tool.
std::string StateDirectory(const std::string& option);
// The sequence number of a state-folder file "backup-NNNN<suffix>", or 0 when the name is not one.
uint32_t StateFileSequence(const std::string& name, const std::string& suffix);

struct BackupRecord {
    std::string recordPath;  // backup-NNNN.json in the state folder
    std::string backupPath;  // the 16 MB image
    uint32_t sequence = 0;
    std::string model;
    BoardData expected;  // the board's own data the flash should hold
};

// The record with the highest sequence number whose model is `model`, if any. Records that
// cannot be read are passed over.
std::optional<BackupRecord> NewestBackup(const std::string& stateDir, const std::string& model);

// Writes `image` to `backupPath` (empty: a new backup-NNNN.bin in the state folder) and its
// record; a backup outside the state folder also gets BACKUP.board.json beside it. The backup
// file is written whole under a temporary name first and created only where none exists (a
// named one replaces an existing file when `replace`; else ToolError(kExitUsage)). Throws
// ToolError(kExitNotFound) when a file cannot be written.
BackupRecord RecordBackup(const std::string& stateDir, const std::string& backupPath,
                          const Bytes& image, const std::string& model, bool replace = false);
// The record of a backup another command wrote (`backup OUT`): in the state folder and beside
// it as OUT.board.json.
BackupRecord RecordOfBackup(const std::string& stateDir, const std::string& backupPath,
                            const Bytes& image, const std::string& model);
// A new record for an existing backup file (after a restore, or an update that replaced board
// data on purpose): the board data now expected.
BackupRecord RecordExpected(const std::string& stateDir, const std::string& backupPath,
                            const BoardData& data, const std::string& model);

// The whole file, read at once; a file longer than `limit` is refused unread. Throws
// ToolError(kExitNotFound).
Bytes ReadWholeFile(const std::string& path, std::optional<uint64_t> limit = std::nullopt);

}  // namespace romflash_tool
