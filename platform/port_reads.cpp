// Port reads over KVIO's GetPortVal.
#include "platform/kvio.h"
#include "platform/primitives.h"

// The value starts at 0, so that is the result if GetPortVal stores nothing.
uint8_t ReadPortByte(uint32_t port) {
    uint32_t value = 0;
    GetPortVal(port, &value, 1);
    return uint8_t(value);
}

uint32_t ReadPortDword(uint32_t port) {
    uint32_t value = 0;
    GetPortVal(port, &value, 4);
    return value;
}
