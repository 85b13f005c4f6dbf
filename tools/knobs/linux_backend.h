// knobs beside the Linux hardware backend (a driver library that exports LINUXHW_CheckGates):
// its gates run after the library is opened and before the plug-in loads, and the options
// --allow-writes, --any-board and --share-ports reach it. Beside any other driver library
// these options do not apply: a note on stderr says so and they are ignored.
#pragma once
#include <iosfwd>
#include <optional>
#include <string>

#include "tools/knobs/driver_library.h"

namespace knobs {

struct LinuxBackendOptions {
    bool allowWrites = false;  // lift the backend's read-only table; sets are refused without
    bool anyBoard = false;     // read another board (its sets stay refused)
    bool sharePorts = false;   // use ports a kernel driver holds
};

// Runs the backend's gates and prints their notes on `err`; `writes` names the command when it
// would send a set ("knobs set"), else empty. Throws CommandError(kExitNotFound) when a gate
// refuses, or when a writing command lacks --allow-writes or runs on another board: nothing
// was touched then. Answers nullopt beside another driver library, else whether the backend
// now takes writes.
std::optional<bool> PrepareLinuxBackend(const DriverLibrary& driver,
                                        const LinuxBackendOptions& options,
                                        const std::string& writes, std::ostream& err);

}  // namespace knobs
