// The SHA-256 written beside every backup, in the line format `sha256sum -c` reads, so a
// backup can be checked before it is written back or handed to a hardware programmer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace romflash_tool {

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

// Writes "DIGEST  NAME\n" (NAME: the file name of `path` without its folder) to PATH.sha256,
// under a temporary name first; returns the digest. Throws ToolError(kExitNotFound).
std::string WriteChecksumFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace romflash_tool
