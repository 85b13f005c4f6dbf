// The PM1a event block of the chipset's power-management I/O space: PM1_STS and PM1_EN, plus
// the board register at +0x30 through which the OS tells the firmware it released the lock.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/vboard/board.h"
#include "sim/vboard/port_bus.h"

namespace vboard {

// Register offsets from the PM1a event block base.
constexpr uint16_t kPm1StatusOffset = 0x00;  // PM1_STS, 16 bits, every bit write-1-to-clear
constexpr uint16_t kPm1EnableOffset = 0x02;  // PM1_EN, 16 bits, read/write
constexpr uint16_t kPm1EventLength = 4;
constexpr uint16_t kLockReleaseOffset = 0x30;  // 32-bit board register
constexpr uint16_t kLockReleaseLength = 4;

// Bits.
constexpr uint16_t kPm1StsGblSts = 1u << 5;
constexpr uint16_t kPm1EnGblEn = 1u << 5;
constexpr uint16_t kPm1EnPwrbtnEn = 1u << 8;
constexpr uint8_t kLockReleaseStrobe = 1u << 7;  // in the register's low byte

class Pm1EventBlock : public PortDevice {
public:
    Pm1EventBlock(uint16_t status, uint16_t enable, Board::GlobalLockAgent& counters)
        : status_(status), enable_(enable), counters_(counters) {}
    void OnReleaseSignal(std::function<void()> handler) { onRelease_ = std::move(handler); }

    uint32_t Read(uint16_t offset, uint32_t width) override;
    void Write(uint16_t offset, uint32_t value, uint32_t width) override;

    // Firmware side.
    void SetGblSts() { status_ |= kPm1StsGblSts; }
    void SetGblEn(bool on) { enable_ = on ? enable_ | kPm1EnGblEn : enable_ & ~kPm1EnGblEn; }
    uint16_t Status() const { return status_; }
    uint16_t Enable() const { return enable_; }

private:
    uint8_t ReadByte(uint16_t offset) const;
    void WriteByte(uint16_t offset, uint8_t value);

    uint16_t status_;
    uint16_t enable_;
    // SMI enable bits the firmware left set; bit 7 is the release strobe and never reads back.
    uint32_t lockRelease_ = 0x00000003;
    Board::GlobalLockAgent& counters_;
    std::function<void()> onRelease_;
};

}  // namespace vboard
