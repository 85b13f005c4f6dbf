// A GUID in its standard 16-byte layout: three little-endian fields, then eight bytes.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
#pragma pack(pop)
static_assert(sizeof(Guid) == 16);
