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
#include "tests/support/program_run.h"

extern char** environ;

namespace knobs_cli {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using Outcome = testsupport::ProgramRun;

inline std::string ReadFile(const fs::path& path) {
    return testsupport::ReadTextFile(path);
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
    fs::path Path(const std::string& name) const { return dir_ / name; }

    // Runs knobs with `args`; `extraEnv` entries ("NAME=value") are added to a clean copy of
    // this process's environment (without the variables that change what knobs prints).
    Outcome Knobs(const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv = {}) const {
        std::vector<std::string> argv = {KNOBS_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunProgram(dir_, argv, {"VBOARD_TRACE=", "KNOBS_PLUGIN="}, extraEnv);
    }

    // Runs a --json command and parses its standard output, which must be one JSON value.
    Json KnobsJson(const std::vector<std::string>& args, int expectedExit = 0) const {
        const Outcome run = Knobs(args);
        EXPECT_EQ(run.exitCode, expectedExit) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(Json::accept(run.out)) << run.out;
        return Json::accept(run.out) ? Json::parse(run.out) : Json();
    }

    testsupport::ScratchFolder scratch_{"knobs-cli"};
    const fs::path dir_ = scratch_.Dir();
};

}  // namespace knobs_cli
