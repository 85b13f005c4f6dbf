// What a request did to the board, read from the access log, and block sets through the host's
// callbacks: shared by the refusal and failure tables.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/framework/item_records.h"
#include "sim/vboard/board.h"
#include "tests/support/plugin_host.h"

namespace hwlog {

// Port, MSR, memory (pads, mailbox buffer) and SMI operations; SMBus transfers and variable
// requests are port and SMI operations underneath.
inline bool IsHardware(vboard::OpKind kind) {
    using vboard::OpKind;
    switch (kind) {
        case OpKind::PortRead:
        case OpKind::PortWrite:
        case OpKind::MsrRead:
        case OpKind::MsrWrite:
        case OpKind::Map:
        case OpKind::Unmap:
        case OpKind::MemoryWrite:
        case OpKind::Smi:
            return true;
        default:
            return false;
    }
}

inline size_t HardwareAccesses(const vboard::Board& board) {
    const auto log = board.Log();
    return size_t(std::count_if(log.begin(), log.end(),
                                [](const vboard::LogEntry& e) { return IsHardware(e.kind); }));
}

inline size_t Count(const vboard::Board& board, vboard::OpKind kind, uint64_t address) {
    const auto log = board.Log();
    return size_t(std::count_if(log.begin(), log.end(), [&](const vboard::LogEntry& e) {
        return e.kind == kind && e.address == address;
    }));
}

// A set of a block-valued item; the words are passed as the host would, ended by the caller.
inline int32_t SetBlock(const PluginHost& host, uint32_t id, std::vector<uint32_t> words) {
    ItemStatus s = {};
    s.status = 0x5A5A;
    s.dataSize = uint32_t(words.size() * sizeof(uint32_t));
    s.data = words.data();
    reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).set)(&s);
    return s.status;
}

inline size_t TracedLines(const std::string& text) {
    const auto lines = vboard::DebugStrings();
    return size_t(std::count(lines.begin(), lines.end(), text));
}

}  // namespace hwlog
