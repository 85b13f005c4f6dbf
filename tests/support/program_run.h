// Runs one of the built programs as a child process with its standard output and error in
// files, so neither is a terminal, and collects what it printed and how it ended.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    int exitCode = -1;  // 128 + signal when it was killed
    std::string out;
    std::string err;
};

// argv[0] is the program's path. The child gets this process's environment without the
// variables whose names start with one of `dropPrefixes`, plus `extraEnv` ("NAME=value").
// stdout and stderr land in `dir`.
ProgramRun RunProgram(const std::filesystem::path& dir, std::vector<std::string> argv,
                      const std::vector<std::string>& dropPrefixes,
                      const std::vector<std::string>& extraEnv = {});

std::string ReadTextFile(const std::filesystem::path& path);
// A whole file as bytes (empty when it cannot be read), and bytes written over a file.
std::vector<uint8_t> ReadBinaryFile(const std::filesystem::path& path);
void WriteBinaryFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A new folder /tmp/PREFIX-XXXXXX, removed with everything in it when this goes away.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace testsupport
