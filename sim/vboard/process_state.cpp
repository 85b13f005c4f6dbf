// Process-wide state of the virtual board: the installed board, the debug-string collector
// and the registrations the host library received.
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
    std::vector<std::string> debugStrings;
    bool echo = false;
    std::vector<Registration> registrations;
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

void Install(std::shared_ptr<Board> board) {
    std::lock_guard lock(State().mutex);
    State().board = std::move(board);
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

std::vector<Registration> Registrations() {
    std::lock_guard lock(State().mutex);
    return State().registrations;
}

namespace standin {

std::shared_ptr<BoardImpl> Current() {
    std::shared_ptr<Board> board;
    {
        std::lock_guard lock(State().mutex);
        if (!State().board) {
            State().board = Board::Create(Board::DefaultProfile());
        }
        board = State().board;
    }
    auto impl = std::dynamic_pointer_cast<BoardImpl>(board);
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

void AddRegistration(const Registration& registration) {
    std::lock_guard lock(State().mutex);
    State().registrations.push_back(registration);
}

}  // namespace standin
}  // namespace vboard
