// The tools' link to the virtual board. The board's interface (sim/kvio/tool_board.h) is looked
// up by name at run time in the driver library the tool opened, and only when that library
// exports the stand-in's marker: beside the real driver library the link is absent, and the
// options that need a board are refused by the tool. Only plain data crosses.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/kvio/tool_board.h"

namespace tools {

// A call of the board's interface failed (a profile that cannot be read, a file that cannot be
// written), or the library carries the marker but not the whole interface.
class BoardLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NamedBoard {
    std::string name;  // "default" or a variant's name
    std::string description;
};

struct MailboxRequest {
    uint32_t command;
    std::string name;
    std::string guid;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    uint32_t offset;
    uint32_t size;
    uint32_t data;
    bool known;
};

struct RailOutput {
    std::string name;
    std::vector<int32_t> millivolts;  // one a power state; empty: the controller does not answer
};

class BoardLink {
public:
    // The driver library's file name: "KVIO.dll"; "KVIO.so" on Linux.
    static std::string LibraryName();
    // Binds the board's interface in an opened driver library (null: none could be opened),
    // or gives an absent link when it lacks the marker. Throws BoardLinkError when the marker
    // is there but not the whole interface.
    static BoardLink Bind(void* library);
    static BoardLink Absent() { return BoardLink(); }

    bool Present() const { return start_ != nullptr; }
    // Absent link: a driver library was opened (else none could be).
    bool DriverFound() const { return driverFound_; }

    // Every call below needs Present(); those that can fail throw BoardLinkError.
    // Creates and installs the board (empty path: the default board).
    void Start(const std::string& profilePath) const;
    // The same from a named board ("default" or a variant).
    void StartNamed(const std::string& name) const;
    // As --board gives it: "@NAME" a named board, else a profile file (empty: the default).
    void StartBoard(const std::string& board) const;
    static bool NamesBoard(const std::string& board) { return !board.empty() && board[0] == '@'; }
    void Save(const std::string& path, uint32_t indent) const;
    std::vector<NamedBoard> Boards() const;
    void TraceEcho(bool echo) const;
    std::vector<MailboxRequest> MailboxLog() const;
    uint64_t NowUs() const;
    void AdvanceUs(uint64_t us) const;
    std::vector<RailOutput> RailOutputs() const;

    // Absent link: these do nothing, or answer nothing.
    void ClearFlashCounts() const;
    std::optional<VboardFlashCounts> FlashCounts() const;
    // Each step record the board sees; absent: never called.
    void ListenSteps(std::function<void(const VboardStep&)> listener);

private:
    VboardStartFn start_ = nullptr;
    VboardStartNamedFn startNamed_ = nullptr;
    VboardSaveFn save_ = nullptr;
    VboardClearFlashCountsFn clearFlashCounts_ = nullptr;
    VboardFlashCountsFn flashCounts_ = nullptr;
    VboardListenStepsFn listenSteps_ = nullptr;
    VboardBoardsFn boards_ = nullptr;
    VboardTraceEchoFn traceEcho_ = nullptr;
    VboardMailboxLogFn mailboxLog_ = nullptr;
    VboardNowUsFn nowUs_ = nullptr;
    VboardAdvanceUsFn advanceUs_ = nullptr;
    VboardRailOutputsFn railOutputs_ = nullptr;
    std::unique_ptr<std::function<void(const VboardStep&)>> listener_;
    bool driverFound_ = false;
};

// "OPTION needs the virtual board, and WHERE: nothing was touched", the start of a refusal.
std::string NeedsBoard(const std::string& what, const std::string& where);

}  // namespace tools
