// The checks of the step records the update library hands to the tool's callback: each
// record's data buffer, command and checksum, the begin call's record first and the end
// call's last, erase and write records against the service calls that followed, and
// FWXP_block_count going down by one per block to 0.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/vboard/flash_board.h"

namespace romflash_test {

struct StepEntry {
    vboard::StepRecordSeen record;
    uint32_t count;  // FWXP_block_count as the callback saw it
};

struct StepExpectations {
    uint32_t start = 0;       // the block count the check left
    uintptr_t callback = 0;   // the callback value the calls were given
    uint32_t dataBuffer = 0;  // the flash data buffer's address; 0: the same in every record
    // The erase and write calls the service saw during the update; null when unknown.
    const std::vector<vboard::FlashServiceCall>* served = nullptr;
};

namespace step_audit_detail {

// Flash service calls as the board's firmware numbers them.
constexpr uint8_t kBegin = 0x20;
constexpr uint8_t kErase = 0x22;
constexpr uint8_t kWrite = 0x23;
constexpr uint8_t kEnd = 0x24;
constexpr uint32_t kDataBufferSize = 0x20000;

inline std::string At(size_t i, const vboard::StepRecordSeen& r) {
    char text[96];
    std::snprintf(text, sizeof text, "record %zu (command 0x%02X, offset 0x%06X, length 0x%X)", i,
                  r.command, r.offset, r.length);
    return text;
}

inline bool SameStep(const vboard::StepRecordSeen& a, const vboard::StepRecordSeen& b) {
    return a.command == b.command && a.offset == b.offset && a.length == b.length &&
           a.checksum == b.checksum;
}

}  // namespace step_audit_detail

// One line per problem; empty when the records are sound. The count may go up by one only
// where a block is retried (an erase of the block whose write came just before).
inline std::vector<std::string> StepProblems(const std::vector<StepEntry>& entries,
                                             const StepExpectations& expect) {
    using namespace step_audit_detail;
    if (entries.empty()) {
        return {"no step record reached the callback"};
    }
    std::vector<std::string> problems;
    const uint32_t buffer =
        expect.dataBuffer != 0 ? expect.dataBuffer : entries.front().record.dataBuffer;
    if (entries.front().record.command != kBegin) {
        problems.push_back("the first record is not the begin call's");
    }
    if (entries.back().record.command != kEnd) {
        problems.push_back("the last record is not the end call's");
    }
    uint32_t previous = expect.start;
    for (size_t i = 0; i < entries.size(); ++i) {
        const vboard::StepRecordSeen& r = entries[i].record;
        if (r.callback != expect.callback) {
            problems.push_back(At(i, r) + ": callback value differs");
        }
        if (r.command < kBegin || r.command > kEnd) {
            problems.push_back(At(i, r) + ": not a flash-service command");
        }
        if (buffer == 0 || r.dataBuffer != buffer) {
            problems.push_back(At(i, r) + ": data buffer is not the flash data buffer");
        }
        if (r.command == kWrite && (r.length > kDataBufferSize || r.checksum != r.dataChecksum)) {
            problems.push_back(At(i, r) + ": checksum does not match the data");
        }
        const uint32_t step = entries[i].count - previous;
        const bool retry = r.command == kErase && i > 0 &&
                           entries[i - 1].record.command == kWrite &&
                           entries[i - 1].record.offset == r.offset;
        if (step != 0 && step != 0xFFFFFFFFu && !(step == 1 && retry)) {
            problems.push_back(At(i, r) + ": block count goes from " + std::to_string(previous) +
                               " to " + std::to_string(entries[i].count));
        }
        previous = entries[i].count;
    }
    if (previous != 0) {
        problems.push_back("block count ends at " + std::to_string(previous));
    }
    if (expect.served == nullptr) {
        return problems;
    }
    // Erase and write records, each once (a skip repeats the record before it), against the
    // service calls that followed them.
    std::vector<vboard::FlashServiceCall> recorded;
    for (size_t i = 0; i < entries.size(); ++i) {
        const vboard::StepRecordSeen& r = entries[i].record;
        const bool repeat = i > 0 && SameStep(entries[i - 1].record, r);
        if (!repeat && (r.command == kErase || r.command == kWrite)) {
            recorded.push_back({r.command, r.offset, r.length, 0, 0});
        }
    }
    std::vector<vboard::FlashServiceCall> served;
    for (const vboard::FlashServiceCall& c : *expect.served) {
        if (c.smi == kErase || c.smi == kWrite) {
            served.push_back(c);
        }
    }
    const size_t n = std::min(recorded.size(), served.size());
    for (size_t i = 0; i < n; ++i) {
        if (recorded[i].smi != served[i].smi || recorded[i].offset != served[i].offset ||
            recorded[i].length != served[i].length) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "step %zu: record 0x%02X at 0x%06X+0x%X, service call 0x%02X at "
                          "0x%06X+0x%X",
                          i, recorded[i].smi, recorded[i].offset, recorded[i].length, served[i].smi,
                          served[i].offset, served[i].length);
            problems.push_back(text);
            break;
        }
    }
    if (recorded.size() != served.size()) {
        problems.push_back(std::to_string(recorded.size()) + " erase and write records for " +
                           std::to_string(served.size()) + " service calls");
    }
    return problems;
}

}  // namespace romflash_test
