// SMBus byte-data transfers through the chipset's host controller, by port I/O. The SMBus
// mutex shared with other programs and the controller's hardware in-use flag serialise each
// transfer against other users.
#pragma once
#include <cstdint>

constexpr uint32_t SMBUS_ERROR = 0x80000007;

// The controller's I/O base, or 0 when the configuration window cannot be mapped.
uint16_t FindSmbusBase();
// The byte read, 0 when the transfer failed.
uint8_t SmbusReadByte(uint8_t address, uint8_t command);
// The same read, telling whether the transfer succeeded; `value` is only written then. For
// read-modify-writes, which must not store a value derived from a failed read.
bool SmbusTryReadByte(uint8_t address, uint8_t command, uint8_t* value);
// 0, or SMBUS_ERROR.
uint32_t SmbusWriteByte(uint8_t address, uint8_t command, uint8_t value);
