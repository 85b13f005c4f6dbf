// One update at a time. `update`, `restore` and `backup` take an exclusive lock that the system
// drops when the process ends, however it ends: on the virtual board the lock of each board
// file the command reads or saves, on a real board one lock for the whole system (Linux: a lock
// file; Windows: a named mutex). A second command is refused at once, never queued.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace romflash_tool {

class BoardLock {
public:
    // Virtual board: the lock of each of these files that exists; real board (virtualBoard
    // false): the system-wide flash lock. Throws ToolError(kExitFailed) when another process
    // holds one, naming it; nothing is touched then.
    static BoardLock Take(bool virtualBoard, const std::vector<std::string>& boardFiles);

    BoardLock(BoardLock&& other) noexcept;
    BoardLock& operator=(BoardLock&&) = delete;
    BoardLock(const BoardLock&) = delete;
    ~BoardLock();

private:
    BoardLock() = default;
    std::vector<intptr_t> handles_;  // file descriptors, or Windows mutex handles
};

// Puts the finished temporary file in place as `target` only when no `target` exists: false
// (the temporary kept) when one does. Where the file system has no hard links, falls back to a
// rename after a check.
bool ClaimName(const std::filesystem::path& temporary, const std::filesystem::path& target);

// A temporary name beside `path` that no other process uses: PATH.PID.partial.
std::filesystem::path TemporaryBeside(const std::filesystem::path& path);

}  // namespace romflash_tool
