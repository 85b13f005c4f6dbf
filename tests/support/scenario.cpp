/*
 * Forks a child for each test body, collects the test failures it records and sends them through a
 * pipe to the parent, which reports them again as its own. The records are sent only after the
 * body has returned, and the parent reads until the pipe ends before it waits for the child.
 * WithBoard builds on this: inside the child it creates and installs a board, runs the body and
 * then asks the board for rules that were broken.
 */
#include "tests/support/scenario.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace scenario {
namespace {

// Failure records cross the pipe as: type, line, file length, file, message length, message.
void WriteAll(int fd, const void* data, size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
        // write may take fewer bytes than asked, so the loop continues from where it stopped.
        const ssize_t written = write(fd, p, n);
        if (written <= 0) {
            return;
        }
        p += written;
        n -= size_t(written);
    }
}

bool ReadAll(int fd, void* data, size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        // 0 means that the writing end is closed. A record cut off in the middle counts as
        // missing, and the reader stops there.
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= size_t(got);
    }
    return true;
}

void WriteString(int fd, const std::string& s) {
    const uint32_t n = uint32_t(s.size());
    WriteAll(fd, &n, sizeof n);
    WriteAll(fd, s.data(), n);
}

bool ReadString(int fd, std::string* s) {
    uint32_t n = 0;
    if (!ReadAll(fd, &n, sizeof n)) {
        return false;
    }
    s->resize(n);
    return ReadAll(fd, s->data(), n);
}

}  // namespace

void RunInChild(const std::function<void()>& body) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Text still buffered at the fork would exist in both processes and be printed twice.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            // The reporter catches failures only while it exists. Its scope ends before the
            // results are sent.
            body();
        }
        for (int i = 0; i < results.size(); ++i) {
            const auto& r = results.GetTestPartResult(i);
            const int32_t type = int32_t(r.type());
            const int32_t line = r.line_number();
            WriteAll(fds[1], &type, sizeof type);
            WriteAll(fds[1], &line, sizeof line);
            WriteString(fds[1], r.file_name() != nullptr ? r.file_name() : "");
            WriteString(fds[1], r.message());
        }
        close(fds[1]);
        fflush(nullptr);
        // Leaves without returning into the test runner, which would otherwise go on running the
        // remaining tests in the child too. It also skips exit handlers and static destructors.
        _exit(0);
    }
    // The parent must give up its own writing end, or the read below would never see the end of
    // the pipe.
    close(fds[1]);
    for (;;) {
        int32_t type = 0;
        int32_t line = 0;
        std::string file;
        std::string message;
        if (!ReadAll(fds[0], &type, sizeof type) || !ReadAll(fds[0], &line, sizeof line) ||
            !ReadString(fds[0], &file) || !ReadString(fds[0], &message)) {
            break;
        }
        if (type == int32_t(::testing::TestPartResult::kSuccess) ||
            type == int32_t(::testing::TestPartResult::kSkip)) {
            continue;
        }
        // A fatal failure in the child becomes a non-fatal one here, so the records after it are
        // still reported.
        ADD_FAILURE_AT(file.c_str(), line) << message;
    }
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading because a child with more failures than the pipe can hold blocks
    // until they are read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A crash in the body loses the failures recorded before it, so the exit status is the only
    // sign of it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "scenario process ended abnormally"
        << (WIFSIGNALED(status) ? std::string(": signal ") + strsignal(WTERMSIG(status)) : "");
}

void WithBoard(const nlohmann::ordered_json& profile,
               const std::function<void(vboard::Board&)>& body,
               const std::function<void(vboard::Board&)>& prepare) {
    RunInChild([&] {
        std::shared_ptr<vboard::Board> board = vboard::Board::Create(profile);
        if (prepare) {
            prepare(*board);
        }
        // The board is installed after prepare has run, so its adjustments are in place before the
        // body can load the plug-in.
        vboard::Install(board);
        body(*board);
        // A failed ASSERT in the body returns only from the body, so these checks run even then.
        EXPECT_EQ(board->OpenMappings(), 0u) << "a routine left a physical mapping open";
        for (const std::string& error : board->MappingErrors()) {
            ADD_FAILURE() << "mapping misuse: " << error;
        }
        for (const std::string& violation : board->LockViolations()) {
            ADD_FAILURE() << "global lock violation: " << violation;
        }
        for (const std::string& collision : board->SharedPortCollisions()) {
            ADD_FAILURE() << "shared port collision: " << collision;
        }
        EXPECT_FALSE(board->LockAgent().waitingForRelease)
            << "the firmware still waits for the global lock's release signal";
        for (const std::string& reset : board->BoardResets()) {
            ADD_FAILURE() << "unexpected board reset: " << reset;
        }
        for (const std::string& update : board->HalfWrittenFanUpdates()) {
            ADD_FAILURE() << "fan controllers changed while running: " << update;
        }
        EXPECT_FALSE(board->Flash().SessionOpen()) << "a flash session was left open";
        for (const std::string& error : board->Flash().ServiceViolations()) {
            ADD_FAILURE() << "flash service: " << error;
        }
    });
}

}  // namespace scenario
