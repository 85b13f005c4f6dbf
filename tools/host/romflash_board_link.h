// romflash-tool's link to the virtual board. The board's interface is looked up by name at run
// time in the library that holds the board, and only when that library exports the stand-in's
// marker: beside the real driver library the link is absent, the options that need a board are
// refused, and the commands use only the update library's exports and the tool's own files.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/kvio/tool_board.h"

namespace romflash_tool {

class BoardLink {
public:
    // The driver library beside the program, which is the stand-in when it holds the board
    // ("KVIO.dll"; "KVIO.so" on Linux).
    static std::string LibraryName();
    // Binds the board's interface, or gives an absent link when the library is missing or
    // lacks the marker (a real driver library).
    static BoardLink Bind();
    static BoardLink Absent() { return BoardLink(); }

    bool Present() const { return start_ != nullptr; }
    // Absent link: a driver library is beside the program (else none could be opened).
    bool DriverFound() const { return driverFound_; }
    // Creates and installs the board (empty path: the default board).
    void Start(const std::string& profilePath) const;      // throws ToolError(kExitNotFound)
    void Save(const std::string& path) const;              // throws ToolError(kExitNotFound)
    void ClearFlashCounts() const;                         // absent: nothing to clear
    std::optional<VboardFlashCounts> FlashCounts() const;  // absent: nullopt
    // Each step record the board sees; absent: never called.
    void ListenSteps(std::function<void(const VboardStep&)> listener);

private:
    VboardStartFn start_ = nullptr;
    VboardSaveFn save_ = nullptr;
    VboardClearFlashCountsFn clearFlashCounts_ = nullptr;
    VboardFlashCountsFn flashCounts_ = nullptr;
    VboardListenStepsFn listenSteps_ = nullptr;
    std::unique_ptr<std::function<void(const VboardStep&)>> listener_;
    bool driverFound_ = false;
};

// Refuses the options that need the virtual board when the link is absent:
// throws ToolError(kExitUsage) naming the first such option that was given.
void RefuseBoardOptions(const BoardLink& link, const std::string& boardFile,
                        const std::string& saveBoardFile);

}  // namespace romflash_tool
