// POST-code port.
#include "sim/vboard/post_code_port.h"

namespace vboard {

uint32_t PostCodePort::Read(uint16_t /*offset*/, uint32_t /*width*/) {
    // The chipset latches the last code written and reads it back.
    return codes_.empty() ? 0xFF : codes_.back();
}

void PostCodePort::Write(uint16_t /*offset*/, uint32_t value, uint32_t /*width*/) {
    codes_.push_back(uint8_t(value));
}

}  // namespace vboard
