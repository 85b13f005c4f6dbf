/*
 * Runs an item's describe, get and set callbacks on records that start zeroed, and copies what
 * they leave into ItemInfo or ItemAnswer. The records and word buffers are locals, so the pointers
 * handed to a callback are valid only during that call. A get for a block item may call the
 * callback several times with growing buffers; the other calls run it once.
 */
#include "tools/item_calls.h"

#include <cstring>
#include <vector>

#include "plugin/framework/item_records.h"

namespace knobs {
namespace {

constexpr uint32_t kBlockEnd = 0xFFFFFFFF;
// Quadrupling from here gives 1024, 4096, 16384 and then exactly the maximum, so a get makes at
// most five calls.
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
    // Without a label table, options stays unset, which differs from a table with no entries.
    if (descriptor.options) {
        std::vector<std::optional<std::string>> labels;
        for (int32_t i = 0; i < descriptor.count && i < kMaxOptions; ++i) {
            const char* label = descriptor.options[i];
            // A null label keeps its place, so a position in the copy is still the option's index.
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
        // Reset on each round so that nothing from the refused call carries over.
        status = ItemStatus{};
        status.dataSize = uint32_t(words * sizeof(uint32_t));
        status.data = buffer.data();
        get(&status);
        // At the largest size the too-small status is no longer retried but returned to the
        // caller.
        if (status.status == ITEM_STATUS_BUFFER_TOO_SMALL && words < kMaxBlockWords) {
            continue;
        }
        answer.status = status.status;
        answer.value = status.value;
        std::vector<uint32_t> shown;
        for (uint32_t word : buffer) {
            if (word == kBlockEnd) {
                break;
            }
            shown.push_back(word);
        }
        // Set even when the list is empty, which marks the answer as a block rather than a single
        // value.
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
    // Reports the value that was asked for, not what the callback left in the record.
    answer.value = value;
    answer.operation = operation;
    return answer;
}

ItemAnswer CallSetBlock(CallbackFunction set, const std::vector<uint8_t>& bytes,
                        uint32_t operation) {
    // Rounded up to whole words with zero padding: 5 bytes get 2 words, while dataSize still says
    // 5.
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    ItemStatus status{};
    status.operation = operation;
    status.dataSize = uint32_t(bytes.size());
    status.data = words.data();
    set(&status);
    ItemAnswer answer;
    answer.status = status.status;
    answer.operation = operation;
    return answer;
}

}  // namespace knobs
