/*
 * Loads a plug-in library into the process and gives indexed access to the items registered with
 * vboard. The constructor opens the library first, then copies the registered callbacks and calls
 * describe on each one. Both tables are filled in the same loop, so one index addresses the same
 * item in both, and callers must pass an index below their size.
 */
#include "tools/plugin_host.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "sim/vboard/board.h"
#include "tools/command_error.h"
#include "tools/item_calls.h"

namespace knobs {

std::string DefaultPluginPath() {
    // An empty KNOBS_PLUGIN counts as unset.
    if (const char* path = std::getenv("KNOBS_PLUGIN"); path && *path) {
        return path;
    }
    std::error_code error;
    // The link names the running executable, so the library is looked for beside it, whatever the
    // working directory.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path("boardknobs32.so")
                  : self.parent_path() / "boardknobs32.so")
        .string();
}

PluginHost::PluginHost(const std::string& libraryPath) {
    // Never closed: the items live until the process ends, as in the host application.
    if (!dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        // Reading dlerror() also clears it, so the one result is kept for the message.
        const char* reason = dlerror();
        // dlerror() names the file and the reason, including a missing load-time import.
        throw CommandError(kExitNotFound, std::string("cannot load the plug-in library: ") +
                                              (reason ? reason : libraryPath + ": unknown error"));
    }
    for (const vboard::Registration& registration : vboard::Registrations()) {
        callbacks_.push_back({registration.describe, registration.get, registration.set});
        catalogue_.push_back(CallDescribe(registration.describe));
    }
}

ItemAnswer PluginHost::Get(size_t index) const {
    return CallGet(callbacks_[index].get, IsBlockItem(catalogue_[index]));
}

ItemAnswer PluginHost::Set(size_t index, uint32_t value, uint32_t operation) const {
    return CallSet(callbacks_[index].set, value, operation);
}

ItemAnswer PluginHost::SetBlock(size_t index, const std::vector<uint8_t>& bytes,
                                uint32_t operation) const {
    return CallSetBlock(callbacks_[index].set, bytes, operation);
}

}  // namespace knobs
