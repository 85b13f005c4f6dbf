// The POST-code port 0x80: every byte written goes to the debug display and to a log.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/vboard/port_bus.h"

namespace vboard {

class PostCodePort : public PortDevice {
public:
    uint32_t Read(uint16_t offset, uint32_t width) override;
    void Write(uint16_t offset, uint32_t value, uint32_t width) override;
    const std::vector<uint8_t>& Codes() const { return codes_; }
    void ClearLog() { codes_.clear(); }

private:
    std::vector<uint8_t> codes_;
};

}  // namespace vboard
