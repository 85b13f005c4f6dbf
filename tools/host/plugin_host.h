// Loads the plug-in library into this process as the host application would and talks to
// its items through the callbacks that the ZYMEX stand-in recorded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/items/item_info.h"

namespace knobs {

// KNOBS_PLUGIN when set, else the plug-in (boardknobs32.so or .dll) beside this executable.
std::string DefaultPluginPath();

class PluginHost {
public:
    // The board must already be installed: the library builds its items while it loads.
    // Throws CommandError(kExitNotFound) when the library cannot be loaded.
    explicit PluginHost(const std::string& libraryPath);

    // Every registered item, in registration order, with its descriptor as the host reads it.
    const std::vector<ItemInfo>& Catalogue() const { return catalogue_; }

    ItemAnswer Get(size_t index) const;
    ItemAnswer Set(size_t index, uint32_t value, uint32_t operation) const;
    ItemAnswer SetBlock(size_t index, const Block& block, uint32_t operation) const;

private:
    struct Callbacks {
        void (*describe)(void*);
        void (*get)(void*);
        void (*set)(void*);
    };
    std::vector<Callbacks> callbacks_;
    std::vector<ItemInfo> catalogue_;
};

}  // namespace knobs
