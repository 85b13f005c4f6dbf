#include "tools/romflash/romflash_lock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/romflash/romflash_report.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace romflash_tool {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Busy(const std::string& what) {
    throw ToolError(kExitFailed, "another romflash-tool is using " + what +
                                     ": nothing was touched; run this command again once it "
                                     "has finished");
}

// The files that exist, each once (a board read and saved under one name is one board).
std::vector<fs::path> ExistingFiles(const std::vector<std::string>& files) {
    std::vector<fs::path> found;
    for (const std::string& file : files) {
        std::error_code error;
        if (file.empty() || !fs::is_regular_file(file, error)) {
            continue;
        }
        bool seen = false;
        for (const fs::path& other : found) {
            seen = seen || fs::equivalent(other, file, error);
        }
        if (!seen) {
            found.push_back(fs::canonical(file, error));
            if (error) {
                found.back() = fs::absolute(file);
            }
        }
    }
    return found;
}

#if defined(_WIN32)

// A named mutex is owned by its thread until the process ends; then Windows hands it on as
// abandoned, which counts as free.
intptr_t TakeMutex(const std::string& name, const std::string& what) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        throw ToolError(kExitFailed, "cannot create the lock of " + what + " (Windows error " +
                                         std::to_string(GetLastError()) + ")");
    }
    const DWORD wait = WaitForSingleObject(mutex, 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        CloseHandle(mutex);
        Busy(what);
    }
    return reinterpret_cast<intptr_t>(mutex);
}

// Mutex names cannot hold backslashes: the board file's full path, folded to lower case, is
// hashed (FNV-1a, 64 bits).
std::string BoardMutexName(const fs::path& file) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : file.string()) {
        const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        hash = (hash ^ uint8_t(lower)) * 0x100000001B3ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "Local\\romflash-tool-board-%016llx",
                  (unsigned long long)hash);
    return name;
}

void Release(intptr_t handle) {
    const HANDLE mutex = reinterpret_cast<HANDLE>(handle);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

#else

// flock belongs to the open file: other opens and closes of the file in this process (the
// board reads and saves it) leave it alone, and the system drops it with the process.
intptr_t TakeFileLock(const fs::path& file, bool create, const std::string& what) {
    const int fd = create ? open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)
                          : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw ToolError(kExitFailed, "cannot open the lock of " + what + ": " +
                                         std::string(std::strerror(errno)));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        Busy(what);
    }
    return fd;
}

// One name for the whole system, readable by every user (flock needs no write access);
// ROMFLASH_LOCK_FILE names another (a test's own).
fs::path SystemLockFile() {
    if (const char* file = std::getenv("ROMFLASH_LOCK_FILE"); file != nullptr && *file != 0) {
        return file;
    }
    std::error_code error;
    const fs::path dir = fs::is_directory("/run/lock", error) ? "/run/lock" : "/tmp";
    return dir / "romflash-tool.lock";
}

void Release(intptr_t handle) {
    close(int(handle));
}

#endif

}  // namespace

BoardLock BoardLock::Take(bool virtualBoard, const std::vector<std::string>& boardFiles) {
    BoardLock lock;
    if (!virtualBoard) {
#if defined(_WIN32)
        lock.handles_.push_back(TakeMutex("Global\\romflash-tool-flash", "the board's flash"));
#else
        const fs::path file = SystemLockFile();
        lock.handles_.push_back(
            TakeFileLock(file, true, "the board's flash (lock " + file.string() + ")"));
#endif
        return lock;
    }
    for (const fs::path& file : ExistingFiles(boardFiles)) {
        const std::string what = "the board file " + file.string();
#if defined(_WIN32)
        lock.handles_.push_back(TakeMutex(BoardMutexName(file), what));
#else
        lock.handles_.push_back(TakeFileLock(file, false, what));
#endif
    }
    return lock;
}

BoardLock::BoardLock(BoardLock&& other) noexcept : handles_(std::move(other.handles_)) {
    other.handles_.clear();
}

BoardLock::~BoardLock() {
    for (const intptr_t handle : handles_) {
        Release(handle);
    }
}

bool ClaimName(const fs::path& temporary, const fs::path& target) {
    std::error_code error;
    fs::create_hard_link(temporary, target, error);
    if (!error) {
        fs::remove(temporary, error);
        return true;
    }
    if (fs::exists(target)) {
        return false;
    }
    // No hard links here (a FAT stick, some network shares): as close as a rename gets.
    fs::rename(temporary, target, error);
    if (error) {
        throw ToolError(kExitNotFound, "cannot write " + target.string() + ": " + error.message());
    }
    return true;
}

fs::path TemporaryBeside(const fs::path& path) {
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = (unsigned long)getpid();
#endif
    return path.string() + "." + std::to_string(pid) + ".partial";
}

}  // namespace romflash_tool
