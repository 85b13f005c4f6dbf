// Runs the built knobs program as a child process and collects what it printed; shared by
// the end-to-end tests of the tool.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace knobs_cli {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::string HexId(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", id);
    return text;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

class KnobsCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/knobs-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // Runs knobs with `args`; `extraEnv` entries ("NAME=value") are added to a clean copy of
    // this process's environment (without the variables that change what knobs prints).
    Outcome Knobs(const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv = {}) const {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("VBOARD_TRACE=", 0) != 0 && text.rfind("KNOBS_PLUGIN=", 0) != 0) {
                env.push_back(text);
            }
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        std::vector<std::string> argv = {KNOBS_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (auto& arg : argv) {
            argp.push_back(arg.data());
        }
        argp.push_back(nullptr);

        const std::string outPath = Path("stdout").string();
        const std::string errPath = Path("stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        Outcome run;
        const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argp[0];
            return run;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = ReadFile(outPath);
        run.err = ReadFile(errPath);
        return run;
    }

    // Runs a --json command and parses its standard output, which must be one JSON value.
    Json KnobsJson(const std::vector<std::string>& args, int expectedExit = 0) const {
        const Outcome run = Knobs(args);
        EXPECT_EQ(run.exitCode, expectedExit) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(Json::accept(run.out)) << run.out;
        return Json::accept(run.out) ? Json::parse(run.out) : Json();
    }

    fs::path dir_;
};

}  // namespace knobs_cli
