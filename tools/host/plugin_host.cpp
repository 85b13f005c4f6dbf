#include "tools/host/plugin_host.h"

#include <cstdlib>

#include "sim/vboard/board.h"
#include "tools/host/shared_library.h"
#include "tools/items/command_error.h"
#include "tools/items/item_calls.h"

namespace knobs {

std::string DefaultPluginPath() {
    if (const char* path = std::getenv("KNOBS_PLUGIN"); path && *path) {
        return path;
    }
    return tools::ProgramDirectory() + "boardknobs32" + tools::kLibrarySuffix;
}

PluginHost::PluginHost(const std::string& libraryPath) {
    // Never closed: the items live until the process ends, as in the host application.
    std::string reason;
    if (!tools::OpenLibrary(libraryPath, &reason)) {
        throw CommandError(kExitNotFound, "cannot load the plug-in library: " + reason);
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

ItemAnswer PluginHost::SetBlock(size_t index, const Block& block, uint32_t operation) const {
    return CallSetBlock(callbacks_[index].set, block, operation);
}

}  // namespace knobs
