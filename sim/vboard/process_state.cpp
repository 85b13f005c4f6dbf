// Process-wide state of the virtual board: the installed board and the debug-string collector.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sim/vboard/stand_in_api.h"

namespace vboard {

namespace {

struct ProcessState {
    std::mutex mutex;
    std::shared_ptr<Board> board;
    // The same board as the stand-ins use it, cast once when it is installed: every port,
    // MSR, mapping and tick-count call asks for it.
    std::shared_ptr<BoardImpl> impl;
    std::vector<std::string> debugStrings;
    bool echo = false;
};

ProcessState& State() {
    static ProcessState state;
    return state;
}

bool EchoFromEnvironment() {
    const char* value = std::getenv("VBOARD_TRACE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

// On Windows the libraries wait on the system's clock, so the board keeps up with it.
static void FollowHostOnWindows([[maybe_unused]] Board& board) {
#if defined(_WIN32)
    board.FollowHostClock();
#endif
}

// The board a process gets when nobody installed one: the profile that VBOARD_PROFILE names,
// else the default board. A profile that cannot be read ends the process: going on with
// another board would answer for hardware the user did not ask for.
static std::shared_ptr<Board> FirstUseBoard() {
    const char* path = std::getenv("VBOARD_PROFILE");
    try {
        auto board = Board::Create(path != nullptr && *path != '\0' ? Board::LoadProfileFile(path)
                                                                    : Board::DefaultProfile());
        FollowHostOnWindows(*board);
        return board;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vboard: board %s: %s\n", path != nullptr ? path : "(default)",
                     e.what());
        std::abort();
    }
}

void Install(std::shared_ptr<Board> board) {
    if (board) {
        FollowHostOnWindows(*board);
    }
    std::shared_ptr<BoardImpl> impl = std::dynamic_pointer_cast<BoardImpl>(board);
    std::lock_guard lock(State().mutex);
    State().board = std::move(board);
    State().impl = std::move(impl);
}

std::shared_ptr<Board> Installed() {
    std::lock_guard lock(State().mutex);
    return State().board;
}

std::vector<std::string> DebugStrings() {
    std::lock_guard lock(State().mutex);
    return State().debugStrings;
}

void ClearDebugStrings() {
    std::lock_guard lock(State().mutex);
    State().debugStrings.clear();
}

void SetDebugEcho(bool echo) {
    std::lock_guard lock(State().mutex);
    State().echo = echo;
}

namespace standin {

std::shared_ptr<BoardImpl> Current() {
    std::shared_ptr<BoardImpl> impl;
    {
        std::lock_guard lock(State().mutex);
        if (!State().board) {
            State().board = FirstUseBoard();
            State().impl = std::dynamic_pointer_cast<BoardImpl>(State().board);
        }
        impl = State().impl;
    }
    if (!impl) {
        std::fputs("vboard: the installed board was not made by Board::Create\n", stderr);
        std::abort();
    }
    return impl;
}

void AppendDebugString(const char* text) {
    std::lock_guard lock(State().mutex);
    State().debugStrings.emplace_back(text);
    if (State().echo || EchoFromEnvironment()) {
        std::fputs(text, stderr);
    }
}

}  // namespace standin
}  // namespace vboard
