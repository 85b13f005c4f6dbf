// Port 0xED: decoded by nothing, but every access is a bus cycle of about a microsecond, which
// is why drivers read it to wait. The model spends that time on the board clock.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/vboard/port_bus.h"

namespace vboard {

constexpr uint16_t kIoDelayPort = 0xED;
constexpr uint64_t kIoDelayUs = 1;

class IoDelayPort : public PortDevice {
public:
    explicit IoDelayPort(std::function<void(uint64_t)> wait) : wait_(std::move(wait)) {}
    uint32_t Read(uint16_t, uint32_t width) override {
        wait_(kIoDelayUs);
        return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;  // floats high
    }
    void Write(uint16_t, uint32_t, uint32_t) override { wait_(kIoDelayUs); }

private:
    std::function<void(uint64_t)> wait_;
};

}  // namespace vboard
