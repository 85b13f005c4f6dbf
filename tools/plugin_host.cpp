#include "tools/plugin_host.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "plugin/framework/item_records.h"
#include "sim/vboard/board.h"
#include "tools/command_error.h"

namespace knobs {
namespace {

constexpr uint32_t kBlockEnd = 0xFFFFFFFF;
constexpr size_t kFirstBlockWords = 256;
constexpr size_t kMaxBlockWords = 65536;
// A label table longer than this is a corrupt descriptor, not a catalogue entry.
constexpr int32_t kMaxOptions = 4096;

ItemInfo ReadDescriptor(const ItemDescriptor& descriptor) {
    ItemInfo item;
    item.id = descriptor.id;
    if (descriptor.name) {
        item.name = descriptor.name;
    }
    item.flags = descriptor.flags;
    item.defaultValue = descriptor.defaultValue;
    item.minimum = descriptor.minimum;
    item.step = descriptor.step;
    item.count = descriptor.count;
    if (descriptor.options) {
        std::vector<std::optional<std::string>> labels;
        for (int32_t i = 0; i < descriptor.count && i < kMaxOptions; ++i) {
            const char* label = descriptor.options[i];
            labels.push_back(label ? std::optional<std::string>(label) : std::nullopt);
        }
        item.options = std::move(labels);
    }
    item.lowerLimit = descriptor.lowerLimit;
    item.upperLimit = descriptor.upperLimit;
    return item;
}

}  // namespace

std::string DefaultPluginPath() {
    if (const char* path = std::getenv("KNOBS_PLUGIN"); path && *path) {
        return path;
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path("boardknobs32.so")
                  : self.parent_path() / "boardknobs32.so")
        .string();
}

PluginHost::PluginHost(const std::string& libraryPath) {
    // Never closed: the items live until the process ends, as in the host application.
    if (!dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        const char* reason = dlerror();
        throw CommandError(kExitNotFound, "cannot load the plug-in library " + libraryPath + ": " +
                                              (reason ? reason : "unknown error"));
    }
    for (const vboard::Registration& registration : vboard::Registrations()) {
        callbacks_.push_back({registration.describe, registration.get, registration.set});
        ItemDescriptor descriptor{};
        registration.describe(&descriptor);
        catalogue_.push_back(ReadDescriptor(descriptor));
    }
}

ItemAnswer PluginHost::Get(size_t index) const {
    ItemAnswer answer;
    ItemStatus status{};
    if (!IsBlockItem(catalogue_[index])) {
        callbacks_[index].get(&status);
        answer.status = status.status;
        answer.value = status.value;
        return answer;
    }
    for (size_t words = kFirstBlockWords;; words *= 4) {
        // Pre-filled with the end mark, so words the item did not write end the list.
        std::vector<uint32_t> block(words, kBlockEnd);
        status = ItemStatus{};
        status.dataSize = uint32_t(words * sizeof(uint32_t));
        status.data = block.data();
        callbacks_[index].get(&status);
        if (status.status == ITEM_STATUS_BUFFER_TOO_SMALL && words < kMaxBlockWords) {
            continue;
        }
        answer.status = status.status;
        answer.value = status.value;
        std::vector<uint32_t> shown;
        for (uint32_t word : block) {
            if (word == kBlockEnd) {
                break;
            }
            shown.push_back(word);
        }
        answer.words = std::move(shown);
        return answer;
    }
}

ItemAnswer PluginHost::Set(size_t index, uint32_t value, uint32_t operation) const {
    ItemStatus status{};
    status.value = value;
    status.operation = operation;
    callbacks_[index].set(&status);
    ItemAnswer answer;
    answer.status = status.status;
    answer.value = value;
    answer.operation = operation;
    return answer;
}

}  // namespace knobs
