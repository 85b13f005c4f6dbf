// Reads a board's access log as acquisitions of the named mutexes that monitoring programs
// share: which port accesses fell inside a hold of the mutex their ports belong to.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/vboard/board.h"

namespace sharedlog {

inline const std::string kIsaMutex = "Global\\Access_ISABUS.HTP.Method";
inline const std::string kSmbusMutex = "Global\\Access_SMBUS.HTP.Method";
constexpr uint16_t kSmbusBase = 0xEFA0;  // the default board's controller

// The mutex whose ports these are, or "" for a port nobody shares.
inline std::string MutexOfPort(uint64_t port) {
    if (port == 0x2E || port == 0x2F || port == 0x295 || port == 0x296 ||
        (port >= 0xA00 && port < 0xB00)) {
        return kIsaMutex;
    }
    if (port >= kSmbusBase && port < kSmbusBase + 0x20) {
        return kSmbusMutex;
    }
    return "";
}

// One hold, from the wait that took the mutex to the release that gave it back (nested holds
// of the same mutex belong to the outer one), with the accesses to its ports in between.
struct Hold {
    std::string mutex;
    uint32_t waitResult;
    std::vector<vboard::LogEntry> ports;
    bool released = false;
};

struct Analysis {
    std::vector<Hold> holds;
    std::vector<vboard::LogEntry> unguarded;  // shared ports accessed outside a hold of theirs
    size_t timedOutWaits = 0;
    size_t failedWaits = 0;
    size_t failedReleases = 0;
    std::map<std::string, size_t> opens;    // OpenMutexA calls by name (0 handle: by "")
    std::map<std::string, size_t> creates;  // CreateMutexA calls by name
};

inline bool IsMutexCall(vboard::OpKind kind) {
    return kind == vboard::OpKind::MutexOpen || kind == vboard::OpKind::MutexCreate ||
           kind == vboard::OpKind::MutexWait || kind == vboard::OpKind::MutexRelease;
}

inline Analysis Analyse(const vboard::Board& board) {
    Analysis a;
    std::map<std::string, size_t> depth;
    std::map<std::string, size_t> open;  // mutex -> index of its outer hold
    for (const vboard::LogEntry& e : board.Log()) {
        const std::string name = IsMutexCall(e.kind) ? board.SharedMutexName(e.address) : "";
        switch (e.kind) {
            case vboard::OpKind::MutexOpen:
                ++a.opens[name];
                break;
            case vboard::OpKind::MutexCreate:
                ++a.creates[name];
                break;
            case vboard::OpKind::MutexWait:
                if (e.value == 0 || e.value == 0x80) {
                    if (depth[name]++ == 0) {
                        open[name] = a.holds.size();
                        a.holds.push_back({name, uint32_t(e.value), {}, false});
                    }
                } else if (e.value == 0x102) {
                    ++a.timedOutWaits;
                } else {
                    ++a.failedWaits;
                }
                break;
            case vboard::OpKind::MutexRelease:
                if (e.result != 0 || depth[name] == 0) {
                    ++a.failedReleases;
                } else if (--depth[name] == 0) {
                    a.holds[open[name]].released = true;
                }
                break;
            case vboard::OpKind::PortRead:
            case vboard::OpKind::PortWrite: {
                const std::string mutex = MutexOfPort(e.address);
                if (mutex.empty()) {
                    break;
                }
                if (depth[mutex] == 0) {
                    a.unguarded.push_back(e);
                } else {
                    a.holds[open[mutex]].ports.push_back(e);
                }
                break;
            }
            default:
                break;
        }
    }
    return a;
}

}  // namespace sharedlog
