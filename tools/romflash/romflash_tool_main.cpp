// romflash-tool: the flashing tool of this width. It installs a virtual board when the stand-in
// driver library holds one, loads the update library of its own width and checks, updates, reads
// back and pre-checks (see romflash-tool.md).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "romflash/layout.h"
#include "tools/host/board_link.h"
#include "tools/host/shared_library.h"
#include "tools/romflash/romflash_backups.h"
#include "tools/romflash/romflash_board_data.h"
#include "tools/romflash/romflash_checksum.h"
#include "tools/romflash/romflash_host.h"
#include "tools/romflash/romflash_identity.h"
#include "tools/romflash/romflash_info.h"
#include "tools/romflash/romflash_json.h"
#include "tools/romflash/romflash_linuxhw.h"
#include "tools/romflash/romflash_lock.h"
#include "tools/romflash/romflash_progress.h"
#include "tools/romflash/romflash_report.h"
#include "tools/romflash/romflash_restore.h"
#include "tools/romflash/romflash_signals.h"
#include "tools/romflash/romflash_state.h"
#include "tools/romflash/romflash_verify.h"
#include "tools/romflash/romflash_write_plan.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace romflash_tool;
using tools::BoardLink;

// The board's interface in the driver library beside the program, when that library holds the
// board; a missing library is reported by the update library's own load.
BoardLink BindBoard() {
    std::string reason;
    void* library =
        tools::OpenLibrary(tools::ProgramDirectory() + BoardLink::LibraryName(), &reason);
    try {
        return BoardLink::Bind(library);
    } catch (const tools::BoardLinkError& e) {
        throw ToolError(kExitNotFound, e.what());
    }
}

// A call of the board's interface that fails ends the command with the board's reason.
template <typename Call>
void OnBoard(Call call) {
    try {
        call();
    } catch (const tools::BoardLinkError& e) {
        throw ToolError(kExitNotFound, e.what());
    }
}

// Refuses the options that need the virtual board when the link is absent, naming the first
// such option that was given.
void RefuseBoardOptions(const BoardLink& link, const std::string& boardFile,
                        const std::string& saveBoardFile) {
    if (link.Present()) {
        return;
    }
    const char* option = !boardFile.empty()       ? "--board"
                         : !saveBoardFile.empty() ? "--save-board"
                                                  : nullptr;
    if (option == nullptr) {
        return;
    }
    const std::string where = link.DriverFound()
                                  ? "the " + BoardLink::LibraryName() +
                                        " beside this program is a driver library without one"
                                  : "no " + BoardLink::LibraryName() + " is beside this program";
    throw ToolError(kExitUsage, tools::NeedsBoard(option, where) +
                                    " (on a real board, run the command without " + option + ")");
}

constexpr uintptr_t kCallbackCookie = 1;  // any non-zero value: the board hands records back
constexpr uint32_t kDefaultCallerId = 0x0100;

struct Options {
    std::string boardFile;
    std::string saveBoardFile;
    std::string flags = "0";
    std::string callerId = "0x0100";
    bool json = false;
    std::string file;
    std::string backupFile;
    std::string stepLogFile;
    std::string preCheckType;
    std::string stateDir;
    bool force = false;      // --backup may replace an existing file
    bool noRestore = false;  // a failed update leaves the flash as the failure left it
    std::string prune;       // backups --prune N
};

uint32_t ParseHex(const std::string& text, const char* what) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw ToolError(kExitUsage, std::string(what) + " \"" + text + "\" is not a hex number");
    }
    return uint32_t(std::stoul(digits, nullptr, 16));
}

std::vector<uint8_t> ReadCapsuleFile(const std::string& path) {
    // The library cannot know the buffer's length; a capsule is exactly this long. The length is
    // checked before the file is read, and the file is read once, whole.
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error) {
        throw ToolError(kExitNotFound, "cannot read capsule " + path);
    }
    if (size != romflash::kCapsuleSize) {
        throw ToolError(kExitNotFound, path + " is not a capsule: " + std::to_string(size) +
                                           " bytes, a capsule has " +
                                           std::to_string(romflash::kCapsuleSize));
    }
    return ReadWholeFile(path, romflash::kCapsuleSize);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) {
        throw ToolError(kExitNotFound, "cannot write " + path);
    }
}

struct Outcome {
    std::string command;
    uint32_t code = 0;
    bool called = false;
    std::string message;
    Json details = Json::object();
    std::string text;
    bool stopped = false;  // the board data check stopped the command before any call
    bool failed = false;   // the calls succeeded but the result is wrong (restore verify)
};

// gated: the update only verified; FWXP_message then holds the validation stage's opening text
// ("Image integrity check failed."), which is no reason for anything and is not shown.
void Report(Outcome& o, const std::string& libraryMessage, bool gated = false) {
    const ResultInfo info = DescribeResult(o.code);
    o.message = info.setsMessage && !gated ? libraryMessage : "";
    o.text += "result " + Hex(o.code) + " (" + info.name + "): " + info.meaning + "\n";
    if (!o.message.empty()) {
        o.text += "library: " + o.message + "\n";
    }
}

// An update that wrote the flash but whose FTMActiveFlag the firmware did not store still
// succeeded: the tool says so on stderr and in the report's warnings, and restores nothing.
void WarnFtmNotSet(const std::string& libraryMessage, Outcome& o) {
    const size_t at = libraryMessage.find(FWXP_FTM_NOT_SET_TEXT);
    if (at == std::string::npos) {
        return;
    }
    std::string reason = libraryMessage.substr(at + std::strlen(FWXP_FTM_NOT_SET_TEXT));
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    const std::string warning =
        "the flash is written, but FTMActiveFlag was not set (" + reason + ")";
    std::cerr << "romflash-tool: warning: " << warning << "\n";
    if (!o.details.contains("warnings")) {
        o.details["warnings"] = Json::array();
    }
    o.details["warnings"].push_back(warning);
}

// One JSON object a line: the record's fields, the checksum of the data the board saw in the
// buffer, and FWXP_block_count at the callback.
void WriteStepLog(const std::string& path,
                  const std::vector<std::pair<VboardStep, uint32_t>>& steps) {
    std::ofstream out(path, std::ios::trunc);
    for (const auto& [s, count] : steps) {
        out << Json{{"callback", s.callback},
                    {"dataBuffer", s.dataBuffer},
                    {"offset", s.offset},
                    {"length", s.length},
                    {"checksum", s.checksum},
                    {"command", s.command},
                    {"dataChecksum", s.dataChecksum},
                    {"blockCount", count}}
                   .dump()
            << "\n";
    }
    if (!out) {
        throw ToolError(kExitNotFound, "cannot write step log " + path);
    }
}

// The global options a follow-up command needs to reach the same board.
std::string BoardOptions(const Options& opt) {
    std::string text;
    if (!opt.saveBoardFile.empty()) {
        text += " --board " + opt.saveBoardFile + " --save-board " + opt.saveBoardFile;
    } else if (!opt.boardFile.empty()) {
        text += " --board " + opt.boardFile;
    }
    if (!opt.stateDir.empty()) {
        text += " --state-dir " + opt.stateDir;
    }
    return text;
}

// The step records the library handed to the callback: an erase or a write means the update
// has begun changing the flash.
struct StepWatch {
    uint64_t writes = 0;
};

// Without the virtual board nothing is counted.
ChipWork WorkOf(const BoardLink& board) {
    const std::optional<VboardFlashCounts> c = board.FlashCounts();
    return c ? ChipWork{c->erases + c->programs, c->chipMicros} : ChipWork{};
}

// Frees a buffer's memory, not only its contents.
template <typename T>
void Release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// Compares the flash with the board data this board's records expect (romflash_backups.h).
// Returns true (and fills the outcome) when the command must stop.
bool BoardDataLost(const Options& opt, const RomflashLibrary& lib, const std::string& stateDir,
                   uint32_t read, const Bytes& flash, Outcome& o) {
    std::optional<BoardData> now;
    if (read == FWXP_OK) {
        now = ReadBoardData(flash);
    } else if (read != FWXP_ERR_NO_ID_BLOCK) {
        return false;  // the library answers the same to the command itself
    }
    std::vector<std::string> notes;
    const std::optional<BoardStop> stop = CheckBoardRecords(
        stateDir, lib.Text("FWXP_mb"), now, "romflash-tool" + BoardOptions(opt) + " ", &notes);
    for (const std::string& note : notes) {
        o.text += "note: " + note + "\n";
    }
    if (!notes.empty()) {
        o.details["stateNotes"] = notes;
    }
    if (!stop) {
        return false;
    }
    o.text += stop->text;
    o.details["stopped"] = stop->json;
    o.stopped = true;
    return true;
}

void DescribeRestore(const RestoreOutcome& r, const std::string& backup, Outcome& o) {
    Json j;
    j["backup"] = backup;
    j["code"] = r.code();
    j["hex"] = Hex(r.code());
    j["name"] = DescribeResult(r.code()).name;
    j["verified"] = r.verified;
    if (r.firstDifference) {
        j["firstDifference"] = {{"offset", Hex(*r.firstDifference)},
                                {"region", RegionOf(*r.firstDifference)}};
    }
    if (r.readCode != FWXP_OK) {
        j["readBack"] = Hex(r.readCode);
    }
    o.details["restore"] = j;
    if (r.code() != FWXP_OK) {
        o.text += "writing the backup back: result " + Hex(r.code()) + " (" +
                  DescribeResult(r.code()).name + "): " + DescribeResult(r.code()).meaning + "\n";
    }
    if (r.code() == FWXP_ERR_SECURITY) {
        o.text +=
            "the firmware refused the capsule made from the backup (a real board's firmware may "
            "accept only capsules signed by its maker). The backup " +
            backup + " stays: write it with a hardware programmer.\n";
    }
    if (r.readCode != FWXP_OK) {
        o.text += "the flash cannot be read back (" + Hex(r.readCode) +
                  "): the restored regions are not verified\n";
    } else if (r.firstDifference) {
        o.text += "the flash differs from the backup at " + Hex(*r.firstDifference) +
                  " in region " + RegionOf(*r.firstDifference) + "\n";
    } else {
        o.text += "the restored regions hold the backup's bytes (read back and compared)\n";
    }
}

// The checks a backup passes before restore writes it; --force writes it anyway and says what
// it replaces. Returns false when refused.
bool RestoreAllowed(const RomflashLibrary& lib, const std::string& stateDir,
                    const std::string& path, const Bytes& image, bool force, Outcome& o) {
    Bytes flash;
    std::optional<BoardData> now;
    if (ReadFlash(lib, &flash) == FWXP_OK) {
        now = ReadBoardData(flash);
    }
    const RestoreCheck c = CheckRestore(stateDir, path, image, now);
    o.text += "the backup " + path + " holds board " + c.backupBoard + "'s data; the flash holds " +
              "board " + c.flashBoard + "'s\n";
    if (c.problems.empty()) {
        return true;
    }
    Json j{{"problems", c.problems},
           {"replaces", c.replaces},
           {"backupBoard", c.backupBoard},
           {"flashBoard", c.flashBoard},
           {"forced", force}};
    o.details["restoreCheck"] = j;
    o.text += (force ? "--force: writing it back although:\n" : "refusing to write it back:\n");
    for (const std::string& p : c.problems) {
        o.text += "  " + p + "\n";
    }
    std::string parts;
    for (const std::string& p : c.replaces) {
        parts += (parts.empty() ? "" : ", ") + p;
    }
    const std::string replaces =
        "every region a restore writes, with the backup's bytes; of the flash's board data "
        "(board " +
        c.flashBoard + "): " + (parts.empty() ? "nothing" : parts);
    if (force) {
        o.text += "it replaces " + replaces + "\n";
        return true;
    }
    o.text +=
        "nothing was written. `--force` writes it anyway; it would replace " + replaces + "\n";
    o.stopped = true;
    return false;
}

// backups [--prune N]: the state folder's backups and records, with the flash read to tell
// which record this board's check uses.
void BackupsCommand(const RomflashLibrary& lib, const std::string& stateDir,
                    const std::string& prune, Outcome& o) {
    std::optional<uint32_t> keep;
    if (!prune.empty()) {
        if (prune.size() > 6 || prune.find_first_not_of("0123456789") != std::string::npos) {
            throw ToolError(kExitUsage, "--prune \"" + prune + "\" is not a count of backups");
        }
        keep = uint32_t(std::stoul(prune));
    }
    Bytes flash;
    std::optional<BoardData> now;
    if (ReadFlash(lib, &flash) == FWXP_OK) {
        now = ReadBoardData(flash);
    }
    const BackupsReport r = ListBackups(stateDir, lib.Text("FWXP_mb"), now, keep);
    o.text += r.text;
    for (const auto& [k, v] : r.json.items()) {
        o.details[k] = v;
    }
}

ImageView CapsuleImage(const std::vector<uint8_t>& capsule) {
    return ImageView(capsule).subspan(romflash::kCapsuleHeaderSize);
}

// What the capsule would change: identity fields and blocks of the written regions.
void CompareWithFlash(const Bytes& flash, ImageView image, UpdateProgress& progress, Outcome& o) {
    const std::vector<std::string> fields =
        DifferingFields(ReadIdentityFields(flash), ReadIdentityFields(image));
    const uint32_t blocks = DifferingBlocks(flash, image);
    o.details["differs"] = {{"identityFields", fields}, {"blocks", blocks}};
    if (fields.empty() && blocks == 0) {
        progress.Stage("nothing differs between the flash and the capsule");
        o.text += "nothing differs between the flash and the capsule\n";
        return;
    }
    std::string names;
    for (const std::string& f : fields) {
        names += (names.empty() ? "" : ", ") + f;
    }
    o.text +=
        "identity fields that differ from the flash: " + (names.empty() ? "none" : names) + "\n";
    o.text += "blocks that differ from the flash: " + std::to_string(blocks) + "\n";
}

// What the board really did during the last write call: the regions its chip erased or
// programmed, and, when it stopped answering, how far the update had come.
void WrittenReport(const UpdateProgress& progress, Outcome& o) {
    std::string names;
    for (const std::string& r : progress.RegionsWritten()) {
        names += (names.empty() ? "" : ", ") + r;
    }
    o.details["regionsWritten"] = progress.RegionsWritten();
    o.text += "regions written: " + (names.empty() ? "none" : names) + "\n";
    if (progress.Answering()) {
        return;
    }
    Json stopped = {{"handled", progress.Handled()}, {"blocksToHandle", progress.Total()}};
    std::string last = "it erased or programmed nothing";
    if (progress.LastWritten()) {
        stopped["lastWritten"] = {{"offset", Hex(*progress.LastWritten())},
                                  {"region", RegionOf(*progress.LastWritten())}};
        last = "the last erase or program it carried out was at " + Hex(*progress.LastWritten()) +
               " in region " + RegionOf(*progress.LastWritten());
    }
    o.details["boardStoppedAnswering"] = stopped;
    o.text += "the board stopped answering after " + std::to_string(progress.Handled()) + " of " +
              std::to_string(progress.Total()) + " blocks; " + last + "\n";
}

bool Gated(uint32_t flags, uint32_t callerId) {
    return (flags & FWXP_FLAG_RUNTIME) == 0 &&
           !((callerId & 0xFF00) == 0x0100 && (callerId & 0xFFFF) != 0x0101);
}

// handled: the blocks a completed update counted down (FWXP_block_count from the check's figure
// to zero); those not written were skipped as equal to the flash. None when the update stopped:
// the library counts on past blocks the board no longer wrote, so no skip count is true then.
// Without the virtual board there are no counters: nothing is reported.
void CountsReport(const BoardLink& board, std::optional<uint32_t> handled, Outcome& o) {
    const std::optional<VboardFlashCounts> measured = board.FlashCounts();
    if (!measured) {
        return;
    }
    const VboardFlashCounts& c = *measured;
    const uint64_t written = c.blocksWritten;
    Json counts;
    counts["erased"] = c.erases;
    counts["programmed"] = c.programs;
    counts["blocksWritten"] = written;
    char line[240];
    if (handled) {
        const uint64_t skipped = *handled > written ? *handled - written : 0;
        counts["handled"] = *handled;
        counts["skipped"] = skipped;
        std::snprintf(line, sizeof line,
                      "erased %llu blocks, programmed %llu times (%llu blocks), skipped %llu "
                      "blocks; on the real chip this takes %.1f s\n",
                      (unsigned long long)c.erases, (unsigned long long)c.programs,
                      (unsigned long long)written, (unsigned long long)skipped, c.chipMicros / 1e6);
    } else {
        counts["handled"] = nullptr;
        counts["skipped"] = nullptr;
        std::snprintf(line, sizeof line,
                      "erased %llu blocks, programmed %llu times (%llu blocks) before the update "
                      "stopped; on the real chip this takes %.1f s\n",
                      (unsigned long long)c.erases, (unsigned long long)c.programs,
                      (unsigned long long)written, c.chipMicros / 1e6);
    }
    o.details["counts"] = counts;
    o.details["chipSeconds"] = c.chipMicros / 1e6;
    o.text += line;
}

int Run(const Options& opt, const std::string& command) {
    const uint32_t flags = ParseHex(opt.flags, "--flags");
    const uint32_t callerId = ParseHex(opt.callerId, "--caller-id");
    if (const std::string backend = LinuxBackendBeside(DefaultLibraryPath()); !backend.empty()) {
        RefuseOnLinuxBackend(command, opt.file, backend);
        const std::vector<uint8_t> capsule = ReadCapsuleFile(opt.file);
        std::cout << CapsuleInfoOnLinuxBackend(opt.file, CapsuleImage(capsule), backend, opt.json);
        return std::cout.flush() ? kExitOk : kExitFailed;
    }
    // A backup the user named is never replaced unless asked: it may be the only good copy.
    if (command == "update" && !opt.backupFile.empty() && !opt.force &&
        std::filesystem::exists(opt.backupFile)) {
        throw ToolError(kExitUsage, "the backup file " + opt.backupFile +
                                        " exists; nothing was touched (--force replaces it)");
    }
    BoardLink board = BindBoard();
    RefuseBoardOptions(board, opt.boardFile, opt.saveBoardFile);
    // One command at a time changes or reads a board's flash.
    std::optional<BoardLock> lock;
    if (command == "update" || command == "restore" || command == "backup") {
        lock.emplace(BoardLock::Take(
            board.Present(),
            {BoardLink::NamesBoard(opt.boardFile) ? "" : opt.boardFile, opt.saveBoardFile}));
    }
    if (board.Present()) {
        try {
            board.StartBoard(opt.boardFile);
        } catch (const tools::BoardLinkError& e) {
            throw ToolError(kExitNotFound, BoardLink::NamesBoard(opt.boardFile)
                                               ? "board " + opt.boardFile + ": " + e.what() +
                                                     " (knobs boards lists them)"
                                               : e.what());
        }
    }
    std::vector<uint8_t> capsule;
    if (command == "check" || command == "update" || (command == "info" && !opt.file.empty())) {
        capsule = ReadCapsuleFile(opt.file);
    }
    Bytes verifyFile;
    ImageView verifyImage;
    if (command == "verify") {
        verifyFile = ReadWholeFile(opt.file, romflash::kCapsuleSize);
        verifyImage = verifyFile;
        if (verifyFile.size() == romflash::kCapsuleSize) {
            verifyImage = CapsuleImage(verifyFile);
        } else if (verifyFile.size() != romflash::kFlashSize) {
            throw ToolError(kExitNotFound, opt.file + " is neither a capsule nor a flash image: " +
                                               std::to_string(verifyFile.size()) + " bytes");
        }
    }
    Bytes restoreImage;
    if (command == "restore") {
        restoreImage = ReadWholeFile(opt.file, romflash::kFlashSize);
        if (restoreImage.size() != romflash::kFlashSize) {
            throw ToolError(kExitNotFound,
                            opt.file + " is not a backup: " + std::to_string(restoreImage.size()) +
                                " bytes, a flash image has " +
                                std::to_string(romflash::kFlashSize));
        }
    }
    RomflashLibrary lib(DefaultLibraryPath());
    const std::string stateDir = StateDirectory(opt.stateDir);
    const std::string model = lib.Text("FWXP_mb");
    Outcome o;
    o.command = command;
    // Progress goes to stderr, so --json output stays clean.
    UpdateProgress progress(stderr, tools::IsTerminal(stderr));
    StepWatch steps;
    // Interrupts wait from the update call to the end of the write and the saved board.
    std::optional<InterruptHold> held;
    // Step records of the update call with the block count the callback saw, for --step-log.
    std::vector<std::pair<VboardStep, uint32_t>> stepLog;
    board.ListenSteps([&](const VboardStep& step) {
        if (step.command == romflash::kSmiFlashErase || step.command == romflash::kSmiFlashWrite) {
            ++steps.writes;
        }
        const uint32_t left = lib.BlockCount();
        progress.Step({step.offset, step.length, step.checksum, step.command}, left, WorkOf(board));
        if (held) {
            held->ChipDone(WorkOf(board).micros);
        }
        if (!opt.stepLogFile.empty()) {
            stepLog.emplace_back(step, left);
        }
    });
    // Writes `image` back, with the time left taken from the flash as it is now.
    const auto writeBack = [&](const Bytes& image, const std::string& path) {
        Bytes now;
        const double expected =
            ReadFlash(lib, &now) == FWXP_OK
                ? ExpectedWriteMicros(now, image, kRestoreFlags | (flags & kRestorePassedFlags))
                : 0;
        progress.Expect(expected);
        if (held) {
            held->Expect("Writing the backup back", expected, WorkOf(board).micros);
        }
        Release(now);
        progress.Stage("writing the backup " + path + " back");
        RestoreOutcome r = WriteBackup(lib, image, kCallbackCookie, flags);
        progress.End(WorkOf(board));
        Release(r.flash);
        return r;
    };

    if (command == "info") {
        Bytes flash;
        const uint32_t read = ReadFlash(lib, &flash);
        InfoReport r =
            DescribeInfo(lib, DefaultLibraryPath(), board.Present(), read, flash, opt.file,
                         capsule.empty() ? ImageView() : CapsuleImage(capsule));
        o.details = std::move(r.details);
        o.text += r.text;
    } else if (command == "verify") {
        Bytes flash;
        o.code = ReadFlash(lib, &flash);
        o.called = true;
        Report(o, lib.Message());
        if (o.code == FWXP_OK) {
            const VerifyResult v = VerifyAgainstUpdate(
                flash, verifyImage, verifyFile.size() != romflash::kCapsuleSize, flags);
            o.details["verify"] = VerifyJson(v);
            o.text += VerifyText(v, opt.file);
            o.failed = !v.matches();
        }
    } else if (command == "backup") {
        Bytes image;
        o.code = ReadFlash(lib, &image);
        o.called = true;
        Report(o, lib.Message());
        if (o.code == FWXP_OK) {
            WriteFile(opt.file, image);
            const std::string digest = WriteChecksumFile(opt.file, image);
            RecordOfBackup(stateDir, opt.file, image, model);  // whose board data it holds
            o.details["sha256"] = digest;
            o.text +=
                "flash saved to " + opt.file + " (the ME region, below 0x500000, is not read)\n";
            o.text += "SHA-256 " + digest + " (in " + opt.file + ".sha256)\n";
        }
    } else if (command == "precheck") {
        uint32_t result = 0;
        o.code = lib.preCheck(ParseHex(opt.preCheckType, "TYPE"), &result);
        o.called = true;
        o.details["value"] = result;
        o.text += "pre-check " + opt.preCheckType + ": value " + std::to_string(result) + "\n";
        if (o.code == 0xFFFFFFFF) {
            o.text += "unknown pre-check type\n";
        } else {
            Report(o, lib.Message());
        }
    } else if (command == "restore") {
        *lib.CallerId() = callerId;
        if (!RestoreAllowed(lib, stateDir, opt.file, restoreImage, opt.force, o)) {
            // refused: nothing is called
        } else {
            board.ClearFlashCounts();
            held.emplace();
            const RestoreOutcome r = writeBack(restoreImage, opt.file);
            o.code = r.code();
            o.called = true;
            Report(o, r.message);
            CountsReport(board, 0, o);
            WrittenReport(progress, o);
            DescribeRestore(r, opt.file, o);
            if (o.code == FWXP_OK && r.verified) {
                // The restored board data are what later commands expect of this board.
                RecordExpected(stateDir, opt.file, ReadBoardData(restoreImage), model);
            } else if (o.code == FWXP_OK) {
                o.failed = true;
            }
        }
    } else if (command == "backups") {
        BackupsCommand(lib, stateDir, opt.prune, o);
    } else {
        *lib.CallerId() = callerId;
        // The flash is read once: for the board data check, the backup and the comparison.
        Bytes flash;
        const uint32_t flashRead = ReadFlash(lib, &flash);
        if (BoardDataLost(opt, lib, stateDir, flashRead, flash, o)) {
            // nothing is called: the stop is the answer
        } else {
            // Every update starts from a backup of this board, kept with its board data.
            std::string backupPath;
            if (command == "update") {
                if (flashRead != FWXP_OK) {
                    throw ToolError(kExitFailed, "cannot back up the flash: " + Hex(flashRead) +
                                                     "; nothing written");
                }
                backupPath =
                    RecordBackup(stateDir, opt.backupFile, flash, model, opt.force).backupPath;
                const std::string digest = WriteChecksumFile(backupPath, flash);
                o.details["backup"] = backupPath;
                o.details["backupSha256"] = digest;
                o.text += "backup " + backupPath + " SHA-256 " + digest + "\n";
                // On stderr at once too: the digest survives a report that never arrives.
                progress.Stage("flash backed up to " + backupPath + " (SHA-256 " + digest + ")");
                std::fflush(stderr);
            }
            double expectedMicros = 0;
            if (flashRead == FWXP_OK) {
                CompareWithFlash(flash, CapsuleImage(capsule), progress, o);
                expectedMicros = ExpectedWriteMicros(flash, CapsuleImage(capsule), flags);
                progress.Expect(expectedMicros);
            }
            if (command == "check") {
                Release(flash);  // only an update keeps it, as its backup
            }
            board.ClearFlashCounts();
            progress.Stage("checking the capsule against the board");
            o.code = lib.checkImage(capsule.data(), kCallbackCookie, flags);
            o.called = true;
            const uint32_t total = lib.BlockCount();
            o.details["blocksToHandle"] = total;
            if (o.code == FWXP_OK) {
                o.text += "blocks to write: " + std::to_string(total) + "\n";
                if (expectedMicros > 0) {
                    o.details["expectedChipSeconds"] = expectedMicros / 1e6;
                    char line[96];
                    std::snprintf(line, sizeof line,
                                  "the update keeps the real chip busy for about %.1f s\n",
                                  expectedMicros / 1e6);
                    o.text += line;
                }
            }
            uint64_t writesBefore = steps.writes;
            bool updateCalled = false;
            if (o.code == FWXP_OK && command == "update") {
                updateCalled = true;
                progress.Stage("updating the flash");
                held.emplace();
                held->Expect("The update", expectedMicros, WorkOf(board).micros);
                stepLog.clear();
                o.code = lib.updateFirmware(capsule.data(), kCallbackCookie, flags);
                progress.End(WorkOf(board));
                if (!opt.stepLogFile.empty()) {
                    WriteStepLog(opt.stepLogFile, stepLog);
                }
            }
            Release(capsule);
            Release(stepLog);
            const bool began = steps.writes > writesBefore;
            const bool gated = command == "update" && o.code == FWXP_OK && Gated(flags, callerId);
            Report(o, lib.Message(), gated);
            if (gated) {
                o.details["nothingWritten"] = true;
                o.text += "the capsule verified; nothing was written (caller identifier " +
                          Hex(callerId) + " only arms the firmware)\n";
            }
            if (updateCalled && !gated && o.code == FWXP_OK) {
                WarnFtmNotSet(lib.Message(), o);
            }
            const uint32_t left = lib.BlockCount();
            std::optional<uint32_t> handled = 0;
            if (updateCalled && !gated) {
                handled = o.code == FWXP_OK ? std::optional<uint32_t>(total - std::min(total, left))
                                            : std::nullopt;
            }
            CountsReport(board, handled, o);
            if (updateCalled && !gated) {
                WrittenReport(progress, o);
            }
            uint32_t bad = 0;
            if (o.code == FWXP_ERR_VERIFY && VerifyFailureOffset(lib.Message(), &bad)) {
                if (progress.Answering()) {
                    o.details["verifyFailure"] = {{"offset", Hex(bad)}, {"region", RegionOf(bad)}};
                    o.text += "the block at " + Hex(bad) + " in region " + RegionOf(bad) +
                              " did not verify: the flash is in an unknown state.\n";
                } else {
                    // The library compared a block the board never wrote: name no region for it.
                    o.details["verifyFailure"] = {{"offset", Hex(bad)}};
                    o.text += "the library reports a verify error at " + Hex(bad) +
                              ", where the board no longer answered: the flash is in an unknown "
                              "state.\n";
                }
            }
            if (command == "update" && o.code == FWXP_OK && (flags & kRestoreFlags) != 0) {
                // 0x400 and 0x1000 replace board data on purpose: expect what is there now.
                Bytes now;
                if (ReadFlash(lib, &now) == FWXP_OK) {
                    RecordExpected(stateDir, backupPath, ReadBoardData(now), model);
                }
            }
            if (command == "update" && o.code != FWXP_OK && began) {
                const std::string restore =
                    "romflash-tool" + BoardOptions(opt) + " restore " + backupPath;
                if (opt.noRestore) {
                    o.details["restore"] = nullptr;
                    o.text +=
                        "the update failed after it began writing; --no-restore left the "
                        "flash so. Do not restart the board; restore the backup with `" +
                        restore + "`\n";
                } else {
                    o.text += "the update failed after it began writing: writing the backup " +
                              backupPath + " back now\n";
                    const RestoreOutcome r = writeBack(flash, backupPath);
                    DescribeRestore(r, backupPath, o);
                    if (r.code() != FWXP_OK || !r.verified) {
                        o.text +=
                            "The backup is not back. Once the board answers again (after a "
                            "power cut: started from the saved board), run this update "
                            "again, or `" +
                            restore + "`\n";
                    }
                }
            }
        }
    }

    if (!opt.saveBoardFile.empty()) {
        // The board's state is large where much of the flash changed: the images are not needed
        // any more, so their memory goes back before it is built.
        Release(capsule);
        Release(verifyFile);
        Release(restoreImage);
        Release(stepLog);
        const TemporaryFileGuard partial(opt.saveBoardFile + ".partial");
        OnBoard([&] { board.Save(opt.saveBoardFile, 1); });
    }
    if (held) {
        held.reset();
        if (const std::string signal = InterruptHold::Received(); !signal.empty()) {
            o.details["interrupted"] = signal;
            o.text += signal + " came during the write and was held until it ended\n";
        }
    }
    if (opt.json) {
        Json j;
        j["command"] = command;
        if (o.called) {
            j["result"] = {
                {"code", o.code}, {"hex", Hex(o.code)}, {"name", DescribeResult(o.code).name}};
            j["message"] = o.message;
        }
        for (const auto& [k, v] : o.details.items()) {
            j[k] = v;
        }
        std::cout << JsonText(j) << "\n";
    } else {
        std::cout << o.text;
    }
    if (!std::cout.flush()) {
        std::cerr << "romflash-tool: the report could not be written to standard output\n";
    }
    return o.stopped || o.failed || (o.called && o.code != FWXP_OK) ? kExitFailed : kExitOk;
}

void PrintJsonError(int code, const std::string& message) {
    std::cout << JsonText(Json{{"error", {{"code", code}, {"message", message}}}}) << "\n";
}

constexpr const char* kHelpFooter = R"(Flags (--flags HEX, passed to the check and the update):
  0x8     skip the board identity checks and the partial update's volume-signature check
  0x10    runtime flash: firmware verification always runs, caller-identifier gates bypassed
  0x100   partial update: NVRAM areas not erased; only the regions 0x800 and 0x1000 select
  0x400   write FV_BACKUP whole from the capsule instead of merging the SICF record store
  0x800   send the ClearNV request; in a partial update also write NVRAM_BACKUP and NVRAM
  0x1000  write the capsule's BSA_ block; in a partial update also write FV_US_MAIN
  0x2000  in a partial update, skip the volume-signature check
  0x8000  after a successful update, set the firmware variable FTMActiveFlag to 1
Pre-check types (precheck TYPE):
  1  ME version: value 1 when the ME is 16.x below 16.1.35.2557 (suspend BitLocker first)
  2  always yes: value 1
  3  byte 3 of the firmware variable "FwWrapperSetup", bit 1 cleared
With --json every answer, errors included, is one JSON document on standard output.)";

}  // namespace

int main(int argc, char** argv) {
    InstallInterruptHandling();
    CLI::App app{"romflash-tool: check, update, read back and restore the board's firmware flash"};
    Options opt;
    app.add_option("--board", opt.boardFile, "board profile to start from");
    app.add_option("--save-board", opt.saveBoardFile, "write the board's state here afterwards");
    app.add_option("--flags", opt.flags, "update flags, hex");
    app.add_option("--caller-id", opt.callerId, "caller identifier, hex (default 0x0100)");
    app.add_option("--state-dir", opt.stateDir,
                   "folder of the tool's backups and board data (else ROMFLASH_STATE_DIR, else "
                   "the user's state folder)");
    app.add_flag("--json", opt.json, "one JSON document on standard output");
    app.set_version_flag("--version", std::string("romflash-tool " ROMFLASH_TOOLS_VERSION),
                         "the project's version");
    app.footer(kHelpFooter);
    app.require_subcommand(1);
    app.fallthrough();
    auto* info = app.add_subcommand(
        "info", "the flash's identity block, then CAP's, then the update library's identity");
    info->add_option("CAP", opt.file, "also show this capsule's identity block");
    auto* verify = app.add_subcommand(
        "verify",
        "compare the flash with what an update of CAP with --flags writes (or a restore of IMAGE)");
    verify->add_option("FILE", opt.file)->required();
    auto* check = app.add_subcommand("check", "check a capsule against the board");
    check->add_option("CAP", opt.file)->required();
    auto* update = app.add_subcommand("update", "back up, check, then update the flash");
    update->add_option("CAP", opt.file)->required();
    update->add_option("--backup", opt.backupFile,
                       "save the current flash here first (else a new file in the state folder)");
    update->add_flag("--force", opt.force, "let --backup replace an existing file");
    update->add_flag("--no-restore", opt.noRestore,
                     "after a failed write, leave the flash as it is (no automatic restore)");
    update->add_option("--step-log", opt.stepLogFile,
                       "write the update call's step records here, one JSON object a line");
    auto* backup = app.add_subcommand("backup", "read the flash into a file");
    backup->add_option("OUT", opt.file)->required();
    auto* restore = app.add_subcommand("restore", "write a backup back and verify it");
    restore->add_option("BACKUP", opt.file)->required();
    restore->add_flag("--force", opt.force,
                      "write a backup whose checksum, record or board data do not fit");
    auto* backups = app.add_subcommand("backups", "list the state folder's backups and records");
    backups->add_option("--prune", opt.prune,
                        "keep the newest N and each board's newest record and backup");
    auto* pre =
        app.add_subcommand("precheck", "run a platform pre-check (types 1, 2, 3: see below)");
    pre->add_option("TYPE", opt.preCheckType)->required();
    // --json holds for errors the parser finds too, before opt.json is set.
    const bool json = std::any_of(
        argv + 1, argv + argc, [](const char* arg) { return std::string_view(arg) == "--json"; });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e);  // --help, --version
            return kExitOk;
        }
        if (json) {
            PrintJsonError(kExitUsage, e.what());
        } else {
            app.exit(e);
        }
        return kExitUsage;
    }
    const std::string command = app.get_subcommands().front()->get_name();
    try {
        return Run(opt, command);
    } catch (const ToolError& e) {
        if (json) {
            PrintJsonError(e.code(), e.what());
        } else {
            std::cerr << "romflash-tool: " << e.what() << "\n";
        }
        return e.code();
    } catch (const std::exception& e) {
        if (json) {
            PrintJsonError(kExitFailed, e.what());
        } else {
            std::cerr << "romflash-tool: " << e.what() << "\n";
        }
        return kExitFailed;
    }
}
