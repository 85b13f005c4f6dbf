// The in and out instructions of a width (1, 2 or 4 bytes); the caller holds ioperm for them.
#pragma once
#include <cstdint>

namespace linuxhw {

uint32_t PortIn(uint16_t port, uint32_t width);
void PortOut(uint16_t port, uint32_t value, uint32_t width);

}  // namespace linuxhw
