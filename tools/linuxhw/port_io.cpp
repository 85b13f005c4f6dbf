// Port instructions by width. Only the real seam table calls these.
#include "tools/linuxhw/port_io.h"

namespace linuxhw {

// The value travels in al, ax or eax by width, the port in dx or as an 8-bit constant. volatile
// keeps the compiler from dropping or merging reads, which can change device state. An unsupported
// width touches no port and returns all ones.
uint32_t PortIn(uint16_t port, uint32_t width) {
    switch (width) {
        case 1: {
            uint8_t v;
            __asm__ volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
            return v;
        }
        case 2: {
            uint16_t v;
            __asm__ volatile("inw %w1, %w0" : "=a"(v) : "Nd"(port));
            return v;
        }
        case 4: {
            uint32_t v;
            __asm__ volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
            return v;
        }
        default:
            return 0xFFFFFFFF;
    }
}

// Narrow widths send the low bits only: 0x1234 at width 1 writes 0x34. An unsupported width writes
// nothing.
void PortOut(uint16_t port, uint32_t value, uint32_t width) {
    switch (width) {
        case 1:
            __asm__ volatile("outb %b0, %w1" : : "a"(uint8_t(value)), "Nd"(port));
            break;
        case 2:
            __asm__ volatile("outw %w0, %w1" : : "a"(uint16_t(value)), "Nd"(port));
            break;
        case 4:
            __asm__ volatile("outl %0, %w1" : : "a"(value), "Nd"(port));
            break;
        default:
            break;
    }
}

}  // namespace linuxhw
