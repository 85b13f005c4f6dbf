#include "tools/items/item_calls.h"

#include <algorithm>
#include <vector>

#include "plugin/framework/item_records.h"

namespace knobs {
namespace {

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

ItemInfo CallDescribe(CallbackFunction describe) {
    ItemDescriptor descriptor{};
    describe(&descriptor);
    return ReadDescriptor(descriptor);
}

ItemAnswer CallGet(CallbackFunction get, bool block) {
    ItemAnswer answer;
    ItemStatus status{};
    if (!block) {
        get(&status);
        answer.status = status.status;
        answer.value = status.value;
        return answer;
    }
    for (size_t words = kFirstBlockWords;; words *= 4) {
        // Pre-filled with the end mark, so words the item did not write end the list.
        std::vector<uint32_t> buffer(words, kBlockEnd);
        status = ItemStatus{};
        status.dataSize = uint32_t(words * sizeof(uint32_t));
        status.data = buffer.data();
        get(&status);
        if (status.status == ITEM_STATUS_BUFFER_TOO_SMALL && words < kMaxBlockWords) {
            continue;
        }
        answer.status = status.status;
        answer.value = status.value;
        answer.dataSize = status.dataSize;
        // The list ends at the end mark, or where the item says its block ends.
        const size_t filled = std::min<size_t>(buffer.size(), status.dataSize / sizeof(uint32_t));
        std::vector<uint32_t> shown;
        for (size_t i = 0; i < filled && buffer[i] != kBlockEnd; ++i) {
            shown.push_back(buffer[i]);
        }
        answer.words = std::move(shown);
        return answer;
    }
}

ItemAnswer CallSet(CallbackFunction set, uint32_t value, uint32_t operation) {
    ItemStatus status{};
    status.value = value;
    status.operation = operation;
    set(&status);
    ItemAnswer answer;
    answer.status = status.status;
    answer.value = value;
    answer.operation = operation;
    return answer;
}

ItemAnswer CallSetBlock(CallbackFunction set, const Block& block, uint32_t operation) {
    // The item gets its own copy: nothing stops it from writing into the block.
    std::vector<uint32_t> buffer = block.buffer;
    ItemStatus status{};
    status.operation = operation;
    status.dataSize = block.dataSize;
    status.data = buffer.empty() ? nullptr : buffer.data();
    set(&status);
    ItemAnswer answer;
    answer.status = status.status;
    answer.operation = operation;
    answer.block = block;
    answer.dataSize = status.dataSize;
    return answer;
}

}  // namespace knobs
