// SMI dispatch on the APM control port.
#include "sim/vboard/apm_control_port.h"

namespace vboard {

uint32_t ApmControlPort::Read(uint16_t offset, uint32_t width) {
    // The control port reads back the last SMI value written, as the chipset's APM_CNT does.
    uint32_t value = offset == kApmControlOffset ? control_ | uint32_t(status_) << 8 : status_;
    return width == 1 ? value & 0xFF : value;
}

void ApmControlPort::Write(uint16_t offset, uint32_t value, uint32_t width) {
    if (offset == kApmStatusOffset) {
        status_ = uint8_t(value);
        return;
    }
    control_ = uint8_t(value);
    if (width > 1) {
        status_ = uint8_t(value >> 8);
    }
    if (faults_.smiUnhandled) {
        return;  // the SMI fires but no firmware handler answers it
    }
    // Values without a service are SMIs the firmware ignores.
    if (auto it = services_.find(control_); it != services_.end()) {
        it->second(registers_);
    }
}

}  // namespace vboard
