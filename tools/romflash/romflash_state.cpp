#include "tools/romflash/romflash_state.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/romflash/romflash_json.h"
#include "tools/romflash/romflash_lock.h"
#include "tools/romflash/romflash_report.h"
#include "tools/romflash/romflash_signals.h"

namespace romflash_tool {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr char kRecordPrefix[] = "backup-";
constexpr char kRecordSuffix[] = ".json";
constexpr char kBackupSuffix[] = ".bin";
constexpr char kBesideSuffix[] = ".board.json";
constexpr char kFolderName[] = "romflash-tool";

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

uint32_t SequenceOf(const fs::path& path) {
    return StateFileSequence(path.filename().string(), kRecordSuffix);
}

std::string Numbered(uint32_t sequence) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u", sequence);
    return text;
}

// Written under a temporary name of this process (removed by an interrupt), then put in place:
// over `path`, or, when exclusive, only where no `path` exists (false then, nothing left).
bool WriteAtomically(const fs::path& path, const void* data, size_t n, bool exclusive = false) {
    const fs::path temporary = TemporaryBeside(path);
    const TemporaryFileGuard guard(temporary.string());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), std::streamsize(n));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw ToolError(kExitNotFound, "cannot write " + path.string());
        }
    }
    std::error_code error;
    if (exclusive) {
        const bool claimed = ClaimName(temporary, path);
        if (!claimed) {
            fs::remove(temporary, error);
        }
        return claimed;
    }
    fs::rename(temporary, path, error);
    if (error) {
        throw ToolError(kExitNotFound, "cannot write " + path.string() + ": " + error.message());
    }
    return true;
}

bool WriteJson(const fs::path& path, const Json& j, bool exclusive = false) {
    const std::string text = JsonText(j, 1) + "\n";
    return WriteAtomically(path, text.data(), text.size(), exclusive);
}

fs::path PrepareFolder(const std::string& stateDir) {
    std::error_code error;
    fs::create_directories(stateDir, error);
    if (error || !fs::is_directory(stateDir)) {
        throw ToolError(kExitNotFound, "cannot create the state folder " + stateDir);
    }
    return fs::path(stateDir);
}

uint32_t NextSequence(const fs::path& folder) {
    uint32_t highest = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        highest = std::max(highest, SequenceOf(entry.path()));
    }
    return highest + 1;
}

// expectedOnly: the record of board data a flash holds since a restore or an update that replaced
// them on purpose, naming an older backup; else the record taken with its backup. The record
// takes the first free number from `sequence` on: another tool writing into the same folder at
// once takes another.
BackupRecord WriteRecord(const fs::path& folder, uint32_t sequence, const std::string& backupPath,
                         const BoardData& data, const std::string& model, bool expectedOnly) {
    BackupRecord record;
    record.backupPath = backupPath;
    record.model = model;
    record.expected = data;
    for (;; ++sequence) {
        record.sequence = sequence;
        record.recordPath =
            (folder / (kRecordPrefix + Numbered(sequence) + kRecordSuffix)).string();
        Json j;
        j["sequence"] = sequence;
        j["backup"] = backupPath;
        j["model"] = model;
        j["kind"] = expectedOnly ? "expected" : "backup";
        j["boardData"] = BoardDataToJson(data);
        if (WriteJson(record.recordPath, j, true)) {
            return record;
        }
    }
}

}  // namespace

std::string StateDirectory(const std::string& option) {
    if (!option.empty()) {
        return option;
    }
    if (const std::string dir = Env("ROMFLASH_STATE_DIR"); !dir.empty()) {
        return dir;
    }
#ifdef _WIN32
    if (const std::string dir = Env("LOCALAPPDATA"); !dir.empty()) {
        return (fs::path(dir) / kFolderName).string();
    }
#endif
    if (const std::string dir = Env("XDG_STATE_HOME"); !dir.empty()) {
        return (fs::path(dir) / kFolderName).string();
    }
    if (const std::string home = Env("HOME"); !home.empty()) {
        return (fs::path(home) / ".local" / "state" / kFolderName).string();
    }
    return (fs::current_path() / kFolderName).string();
}

std::optional<BackupRecord> NewestBackup(const std::string& stateDir, const std::string& model) {
    std::error_code error;
    if (!fs::is_directory(stateDir, error)) {
        return std::nullopt;
    }
    std::optional<BackupRecord> newest;
    for (const auto& entry : fs::directory_iterator(stateDir, error)) {
        const uint32_t sequence = SequenceOf(entry.path());
        if (sequence == 0 || (newest && newest->sequence > sequence)) {
            continue;
        }
        try {
            std::ifstream in(entry.path());
            const Json j = Json::parse(in);
            if (j.at("model").get<std::string>() != model) {
                continue;
            }
            BackupRecord record;
            record.sequence = sequence;
            record.recordPath = entry.path().string();
            record.backupPath = j.at("backup").get<std::string>();
            // A path that was not UTF-8 is kept with U+FFFD in its place; a backup of the state
            // folder is found there by its name.
            const fs::path beside = fs::path(stateDir) / fs::path(record.backupPath).filename();
            if (!fs::exists(record.backupPath, error) && fs::exists(beside, error)) {
                record.backupPath = beside.string();
            }
            record.model = model;
            record.expected = BoardDataFromJson(j.at("boardData"));
            newest = record;
        } catch (const std::exception&) {
            // not a record of this tool, or a damaged one: it names no backup
        }
    }
    return newest;
}

BackupRecord RecordBackup(const std::string& stateDir, const std::string& backupPath,
                          const Bytes& image, const std::string& model, bool replace) {
    const fs::path folder = PrepareFolder(stateDir);
    uint32_t sequence = NextSequence(folder);
    fs::path backup;
    if (backupPath.empty()) {
        // A new file, never one another tool made at the same moment.
        for (;; ++sequence) {
            backup = folder / (kRecordPrefix + Numbered(sequence) + kBackupSuffix);
            if (WriteAtomically(backup, image.data(), image.size(), true)) {
                break;
            }
        }
    } else {
        backup = fs::absolute(backupPath);
        if (!WriteAtomically(backup, image.data(), image.size(), !replace)) {
            throw ToolError(kExitUsage, "the backup file " + backupPath +
                                            " exists; nothing was touched (--force replaces it)");
        }
    }
    const BoardData data = ReadBoardData(image);
    BackupRecord record = WriteRecord(folder, sequence, backup.string(), data, model, false);
    if (!backupPath.empty()) {
        std::ifstream in(record.recordPath);
        WriteJson(backup.string() + kBesideSuffix, Json::parse(in));
    }
    return record;
}

BackupRecord RecordOfBackup(const std::string& stateDir, const std::string& backupPath,
                            const Bytes& image, const std::string& model) {
    const fs::path folder = PrepareFolder(stateDir);
    const fs::path backup = fs::absolute(backupPath);
    BackupRecord record = WriteRecord(folder, NextSequence(folder), backup.string(),
                                      ReadBoardData(image), model, false);
    std::ifstream in(record.recordPath);
    WriteJson(backup.string() + kBesideSuffix, Json::parse(in));
    return record;
}

BackupRecord RecordExpected(const std::string& stateDir, const std::string& backupPath,
                            const BoardData& data, const std::string& model) {
    const fs::path folder = PrepareFolder(stateDir);
    return WriteRecord(folder, NextSequence(folder), fs::absolute(backupPath).string(), data, model,
                       true);
}

Bytes ReadWholeFile(const std::string& path, std::optional<uint64_t> limit) {
    std::error_code error;
    const uint64_t size = fs::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (error || !file) {
        throw ToolError(kExitNotFound, "cannot read " + path);
    }
    if (limit && size > *limit) {
        throw ToolError(kExitNotFound, path + " is " + std::to_string(size) +
                                           " bytes, more than any file this command reads");
    }
    // One read of the known size: no growing buffer, no byte-wise copy.
    Bytes bytes(static_cast<size_t>(size));
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (file.gcount() != std::streamsize(bytes.size())) {
        throw ToolError(kExitNotFound, "cannot read " + path);
    }
    return bytes;
}

uint32_t StateFileSequence(const std::string& name, const std::string& suffix) {
    const std::string prefix = kRecordPrefix;
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return 0;
    }
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) {
        return 0;
    }
    return uint32_t(std::stoul(digits));
}

}  // namespace romflash_tool
