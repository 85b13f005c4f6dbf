// The APM control and status ports (0xB2/0xB3): a byte written to the control port raises a
// software SMI, which the firmware dispatches by value to its services.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "platform/kvio.h"
#include "sim/vboard/board.h"
#include "sim/vboard/port_bus.h"

namespace vboard {

constexpr uint16_t kApmControlOffset = 0;  // APM_CNT: writing raises the SMI
constexpr uint16_t kApmStatusOffset = 1;   // APM_STS: scratch byte shared with the firmware
constexpr uint16_t kApmPortCount = 2;

class ApmControlPort : public PortDevice {
public:
    // registers: what SetPortValReg loaded before the write, or null for a plain SetPortVal.
    using Service = std::function<void(const KvioRegisterSet* registers)>;

    explicit ApmControlPort(const Faults& faults) : faults_(faults) {}
    void Register(uint8_t smiValue, Service service) { services_[smiValue] = std::move(service); }
    // Registers that the next write carries into SMM.
    void LoadRegisters(const KvioRegisterSet* registers) { registers_ = registers; }

    uint32_t Read(uint16_t offset, uint32_t width) override;
    void Write(uint16_t offset, uint32_t value, uint32_t width) override;
    bool RaisesSmi(uint16_t offset) const override { return offset == kApmControlOffset; }

private:
    const Faults& faults_;
    std::map<uint8_t, Service> services_;
    const KvioRegisterSet* registers_ = nullptr;
    uint8_t control_ = 0;
    uint8_t status_ = 0;
};

}  // namespace vboard
