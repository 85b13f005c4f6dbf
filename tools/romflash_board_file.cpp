/*
 * Creates a board from a profile, hands it to the vboard layer and saves its state through a
 * temporary file, with profile and file errors turned into ToolError.
 */
#include "tools/romflash_board_file.h"

#include <filesystem>
#include <fstream>
#include <iomanip>

#include "tools/romflash_report.h"

namespace romflash_tool {

std::shared_ptr<vboard::Board> StartBoard(const std::string& boardFile) {
    try {
        return vboard::Board::Create(boardFile.empty() ? vboard::Board::DefaultProfile()
                                                       : vboard::Board::LoadProfileFile(boardFile));
    } catch (const vboard::ProfileError& e) {
        throw ToolError(kExitNotFound, e.what());
    }
}

void InstallBoard(const std::shared_ptr<vboard::Board>& board) {
    vboard::Install(board);
}

void SaveBoard(const vboard::Board& board, const std::string& path) {
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << std::setw(1) << board.SaveState() << "\n";
        // Closing before the test flushes the buffered text, so a full disk shows in the stream
        // state here instead of passing unseen in the destructor.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw ToolError(kExitNotFound, "cannot write board file " + path);
        }
    }
    std::error_code error;
    // The temporary file is in the target's own folder, so the rename stays on one file system.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        throw ToolError(kExitNotFound, "cannot write board file " + path + ": " + error.message());
    }
}

}  // namespace romflash_tool
