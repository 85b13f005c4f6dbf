// romflash-tool beside the Linux hardware backend's KVIO.so: the update library's SMIs hand the
// firmware request buffers at physical addresses, which that backend cannot allocate, so every
// command that reaches the board is refused before any library is loaded; only `info CAP`, the
// capsule's own identity, answers.
#pragma once
#include <string>

#include "tools/romflash/romflash_board_data.h"

namespace romflash_tool {

// The symbol that marks the backend's KVIO.so.
inline constexpr const char* kLinuxBackendMarker = "LINUXHW_Backend";

// Whether the ELF shared library at `path` exports the marker, read from its dynamic symbol
// table without loading it (loading runs the backend's set-up). False for a missing or
// unreadable file, and always on Windows.
bool ExportsLinuxBackendMarker(const std::string& path);

// The backend's KVIO.so beside this program or beside the update library that would load it:
// its path, else "".
std::string LinuxBackendBeside(const std::string& updateLibraryPath);

// Throws ToolError(kExitNotFound) with the reason for every command but `info CAP`.
void RefuseOnLinuxBackend(const std::string& command, const std::string& capsulePath,
                          const std::string& backendPath);

// `info CAP` beside the backend: the capsule's identity, as text or one JSON document.
std::string CapsuleInfoOnLinuxBackend(const std::string& capsulePath, ImageView image,
                                      const std::string& backendPath, bool json);

}  // namespace romflash_tool
