/*
 * Starts a program with posix_spawn, waits for it to end and returns its exit code with the text
 * of its two output streams. The streams go to files in the caller's folder, so the child can
 * print any amount without blocking on a reader. ScratchFolder supplies such a folder and must
 * outlive the run. The file helpers read and write whole files.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace testsupport {

std::string ReadTextFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<uint8_t> ReadBinaryFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBinaryFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

ProgramRun RunProgram(const std::filesystem::path& dir, std::vector<std::string> argv,
                      const std::vector<std::string>& dropPrefixes,
                      const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool dropped = false;
        for (const std::string& prefix : dropPrefixes) {
            // Matches only at the start of the entry. A prefix that ends in "=" drops exactly one
            // variable, while one without it also drops longer names.
            dropped |= text.rfind(prefix, 0) == 0;
        }
        if (!dropped) {
            env.push_back(text);
        }
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // These pointers refer to the characters inside env, so env must not change from here until
    // the child is started. The same holds for argp and argv, and both lists must end with a null
    // pointer.
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argp;
    for (auto& arg : argv) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);

    const std::string outPath = (dir / "stdout").string();
    const std::string errPath = (dir / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    ProgramRun run;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argp[0];
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that returns 3 gives 3, and one killed by signal 11 gives 128 + 11 = 139.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadTextFile(outPath);
    run.err = ReadTextFile(errPath);
    return run;
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
    // mkdtemp replaces the six X characters in place, so the string holds the real folder name
    // afterwards.
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    dir_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code does not throw for a file that cannot be removed, which in a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace testsupport
