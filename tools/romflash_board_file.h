// The virtual board romflash-tool runs against: made from the default profile or a board file,
// installed for the stand-ins the update library calls, and saved to a board file afterwards.
// Every use of the board's profile and state files goes through here.
#pragma once
#include <memory>
#include <string>

#include "sim/vboard/board.h"

namespace romflash_tool {

// The default board, or the one `boardFile` describes. Throws ToolError(kExitNotFound) for a
// file that cannot be read or is no board profile.
std::shared_ptr<vboard::Board> StartBoard(const std::string& boardFile);
void InstallBoard(const std::shared_ptr<vboard::Board>& board);
// The board's state, streamed to a temporary file that then replaces `path`, so an interrupted
// save leaves the old file and no whole second copy of the text is held in memory. Throws
// ToolError(kExitNotFound).
void SaveBoard(const vboard::Board& board, const std::string& path);

}  // namespace romflash_tool
