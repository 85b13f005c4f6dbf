// CMOS RAM behind the index and data ports 0x70/0x71, battery-backed: it keeps its bytes over
// a restart of the board.
#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "sim/vboard/port_bus.h"

namespace vboard {

constexpr uint16_t kCmosIndexOffset = 0;
constexpr uint16_t kCmosDataOffset = 1;
constexpr uint16_t kCmosPortCount = 2;
constexpr uint8_t kCmosIndexMask = 0x7F;  // bit 7 of the index port masks the NMI
constexpr uint8_t kCmosStatusD = 0x0D;    // RTC status D: read-only, bit 7 = RAM valid
constexpr uint8_t kCmosRamValid = 0x80;

class Cmos : public PortDevice {
public:
    uint32_t Read(uint16_t offset, uint32_t width) override;
    void Write(uint16_t offset, uint32_t value, uint32_t width) override;

    uint8_t Byte(uint8_t index) const { return bytes_[index & kCmosIndexMask]; }
    const std::vector<std::pair<uint8_t, uint8_t>>& Writes() const { return writes_; }
    void ClearLog() { writes_.clear(); }

private:
    std::array<uint8_t, 128> bytes_{};
    uint8_t index_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> writes_;  // index, value
};

}  // namespace vboard
