// What the power tests read off the board: the two package limits of MSR 0x610 and the stores of
// the persisted power-saving mode.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/plugin/test_board.h"

namespace powertest {

inline const std::string kAp = "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";
inline constexpr uint32_t kPowerSavingModeByte = 19;

inline uint32_t Pl1(uint64_t limits) {
    return uint32_t(limits & 0x7FFF);
}
inline uint32_t Pl2(uint64_t limits) {
    return uint32_t(limits >> 32 & 0x7FFF);
}

// Stores of the persisted power-saving mode the firmware saw, in order.
inline std::vector<uint32_t> ModeStores(const vboard::Board& board) {
    std::vector<uint32_t> stores;
    for (const auto& r : testboard::Sets(board)) {
        if (r.name == kAp && r.offset == kPowerSavingModeByte) {
            stores.push_back(r.data);
        }
    }
    return stores;
}

}  // namespace powertest
