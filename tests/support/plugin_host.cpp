/*
 * Loads the plug-in as a shared library and calls its items by id through the callbacks it
 * registered. The constructor takes one copy of the registration list; lookups run the describe
 * callbacks over that copy to match an id, and Get and Set then call the callback found. A failed
 * load or an unknown id is recorded as a test failure and does not throw.
 */
#include "tests/support/plugin_host.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

PluginHost::PluginHost() {
    handle_ = dlopen(BOARDKNOBS32_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        ADD_FAILURE() << "plug-in did not load: " << dlerror();
        return;
    }
    // dlsym on a handle also searches the libraries the plug-in depends on, which is how the host
    // library's function is found.
    read_ = reinterpret_cast<decltype(read_)>(dlsym(handle_, "ZYMEX_Registrations"));
    if (read_ == nullptr) {
        ADD_FAILURE() << "the plug-in's host library has no ZYMEX_Registrations";
        return;
    }
    registrations_ = Registered();
}

std::vector<ZymexRegistration> PluginHost::Registered() const {
    if (read_ == nullptr) {
        return {};
    }
    // The first call, with no buffer, asks for the count; the second fills the vector sized from
    // it.
    std::vector<ZymexRegistration> all(read_(nullptr, 0));
    read_(all.data(), uint32_t(all.size()));
    return all;
}

ItemDescriptor PluginHost::Describe(size_t i) const {
    ItemDescriptor d;
    reinterpret_cast<DescriptorCallback>(At(i).describe)(&d);
    return d;
}

int PluginHost::IndexOf(uint32_t id) const {
    // Describes the items afresh on each lookup; the first match wins if an id occurs twice.
    for (size_t i = 0; i < registrations_.size(); ++i) {
        if (Describe(i).id == id) {
            return int(i);
        }
    }
    return -1;
}

std::vector<uint32_t> PluginHost::Ids() const {
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < registrations_.size(); ++i) {
        ids.push_back(Describe(i).id);
    }
    return ids;
}

const ZymexRegistration& PluginHost::Find(uint32_t id) const {
    const int i = IndexOf(id);
    if (i < 0) {
        ADD_FAILURE() << std::hex << "item 0x" << id << " is not registered";
        // Static, so the returned reference stays valid; its null callbacks make Get and Set
        // answer ITEM_STATUS_INVALID.
        static const ZymexRegistration none{};
        return none;
    }
    return registrations_[size_t(i)];
}

PluginHost::Answer PluginHost::Get(uint32_t id) const {
    const auto& r = Find(id);
    if (r.get == nullptr) {
        return {ITEM_STATUS_INVALID, 0};
    }
    ItemStatus s = {};
    s.value = 0xCCCCCCCC;  // a value no item answers by accident
    reinterpret_cast<StatusCallback>(r.get)(&s);
    return {s.status, s.value};
}

PluginHost::Answer PluginHost::Set(uint32_t id, uint32_t value, uint32_t operation) const {
    const auto& r = Find(id);
    if (r.set == nullptr) {
        return {ITEM_STATUS_INVALID, 0};
    }
    ItemStatus s = {};
    s.value = value;
    s.operation = operation;
    reinterpret_cast<StatusCallback>(r.set)(&s);
    return {s.status, s.value};
}

std::vector<std::string> TraceLines(const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : vboard::DebugStrings()) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}
