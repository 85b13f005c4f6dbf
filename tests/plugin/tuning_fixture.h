// Helpers of the tuning tests: block calls through the registered callbacks, the hardware
// operations a call made, and board profiles with one device or command taken away.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"

namespace tuningtest {

constexpr uint32_t kPerfSelect = 0x030600F0;
constexpr uint32_t kEffSelect = 0x030600F5;
constexpr uint32_t kDefaultRatio = 0x030600F9;
constexpr uint32_t kPerfRatio = 0x03060013;
constexpr uint32_t kEffRatio = 0x03060015;
constexpr uint32_t kRing = 0x030600FD;
constexpr uint32_t kGraphics = 0x03010060;
constexpr uint32_t kAvx = 0x03060F0A;
constexpr uint32_t kCoreSvid = 0x030D0012;
constexpr uint32_t kSaVoltage = 0x030D0022;
constexpr uint32_t kL2Voltage = 0x030D0026;
constexpr uint32_t kCacheSvid = 0x030D0028;
constexpr uint32_t kVrmCore = 0x03020027;
constexpr uint32_t kGraphicsVoltage = 0x03020061;
constexpr uint32_t kDram = 0x0302001B;
constexpr uint32_t kCpuInput = 0x03020034;
constexpr uint32_t kSmallRail = 0x03020035;
constexpr uint32_t kPllTermination = 0x03020036;
constexpr uint32_t kRatioMode = 0x09060001;
constexpr uint32_t kNimbo = 0x09080000;
constexpr uint32_t kApply = ITEM_OPERATION_APPLY;
constexpr uint32_t kSave = ITEM_OPERATION_SAVE;
constexpr uint32_t kEnd = 0xFFFFFFFF;

struct Block {
    int32_t status;
    uint32_t dataSize;
    std::vector<uint32_t> words;
};

// A get into a host buffer of `words` words filled with 0xCC.
inline Block GetBlock(const PluginHost& host, uint32_t id, uint32_t words = 64) {
    Block b{0, words * 4, std::vector<uint32_t>(words, 0xCCCCCCCC)};
    ItemStatus s = {};
    s.dataSize = b.dataSize;
    s.data = b.words.data();
    reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).get)(&s);
    b.status = s.status;
    b.dataSize = s.dataSize;
    return b;
}

// A set of `words`; `dataSize` other than 0 tells the item a different length than the words'.
inline int32_t SetBlock(const PluginHost& host, uint32_t id, std::vector<uint32_t> words,
                        uint32_t dataSize = 0) {
    ItemStatus s = {};
    s.dataSize = dataSize != 0 ? dataSize : uint32_t(words.size() * 4);
    s.data = words.data();
    reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).set)(&s);
    return s.status;
}

// Port, MSR, memory and SMI operations in the board's log (SMBus transfers and pads are port
// and memory operations; variables go through an SMI).
inline std::vector<vboard::LogEntry> HardwareOps(const vboard::Board& board) {
    std::vector<vboard::LogEntry> ops;
    for (const vboard::LogEntry& e : board.Log()) {
        switch (e.kind) {
            case vboard::OpKind::PortRead:
            case vboard::OpKind::PortWrite:
            case vboard::OpKind::MsrRead:
            case vboard::OpKind::MsrWrite:
            case vboard::OpKind::Map:
            case vboard::OpKind::Unmap:
            case vboard::OpKind::MemoryWrite:
            case vboard::OpKind::Smi:
                ops.push_back(e);
                break;
            default:
                break;
        }
    }
    return ops;
}

inline std::vector<vboard::LogEntry> MsrWrites(const vboard::Board& board, uint32_t index) {
    std::vector<vboard::LogEntry> writes;
    for (const vboard::LogEntry& e : board.Log()) {
        if (e.kind == vboard::OpKind::MsrWrite && e.address == index) {
            writes.push_back(e);
        }
    }
    return writes;
}

// The default board with one SMBus device missing from the bus from the start.
inline nlohmann::ordered_json WithoutSmbusDevice(const std::string& address) {
    auto p = testboard::Default();
    for (auto& device : p["smbus"]["devices"]) {
        if (device["address"] == address) {
            device["present"] = false;
        }
    }
    return p;
}

// The default board whose processor fails one mailbox command (a code, or "timeout").
inline nlohmann::ordered_json WithMailboxFailure(const std::string& command,
                                                 const std::string& half,
                                                 const nlohmann::ordered_json& completion) {
    auto p = testboard::Default();
    p["ocMailbox"]["failures"] = nlohmann::ordered_json::array(
        {{{"command", command}, {"half", half}, {"completion", completion}}});
    return p;
}

inline bool Traced(const std::string& prefix) {
    return !TraceLines(prefix).empty();
}

}  // namespace tuningtest
