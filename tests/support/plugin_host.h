// A minimal host for tests: loads the real plug-in library (after the board is installed) and
// drives the items through the callbacks they registered with the host library, which the
// plug-in brings in as its import (the test process does not link it).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/framework/item_records.h"
#include "sim/vboard/board.h"
#include "tools/host/zymex/zymex.h"

class PluginHost {
public:
    // Loads the plug-in; fails the test when it does not load.
    PluginHost();
    void* Handle() const { return handle_; }
    // The host library's registrations as they are now (those at load: Count(), At()).
    std::vector<ZymexRegistration> Registered() const;

    size_t Count() const { return registrations_.size(); }
    const ZymexRegistration& At(size_t i) const { return registrations_.at(i); }
    ItemDescriptor Describe(size_t i) const;
    // Index in registration order, or -1 when the item is not registered.
    int IndexOf(uint32_t id) const;
    std::vector<uint32_t> Ids() const;

    struct Answer {
        int32_t status;
        uint32_t value;
    };
    Answer Get(uint32_t id) const;
    Answer Set(uint32_t id, uint32_t value, uint32_t operation) const;

private:
    const ZymexRegistration& Find(uint32_t id) const;
    void* handle_ = nullptr;
    decltype(&ZYMEX_Registrations) read_ = nullptr;
    std::vector<ZymexRegistration> registrations_;
};

// Debug strings received so far that start with `prefix`.
std::vector<std::string> TraceLines(const std::string& prefix = "");
