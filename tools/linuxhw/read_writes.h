// The port writes a read needs, the only ones the backend passes while writes are not allowed:
// the Super I/O index and logical-device select, the hardware monitor's index and bank select,
// the SMBus host registers of a read transaction, and the overclocking mailbox's get commands. Each
// decision looks at the state the earlier accesses left (which index is selected, whether the
// transaction is a read).
#pragma once
#include <cstdint>

namespace linuxhw {

class ReadWrites {
public:
    ReadWrites(uint16_t smbusBase) : smbusBase_(smbusBase) {}

    // nullptr when the byte write belongs to a read; else why it does not.
    const char* Check(uint16_t port, uint8_t value);
    // Reads that later writes must preserve (bank select, auxiliary control).
    void SawRead(uint16_t port, uint8_t value);
    // nullptr when the MSR write issues a reading command of the overclocking mailbox.
    static const char* CheckMsr(uint32_t index, uint64_t value);

private:
    const char* CheckSmbus(uint16_t offset, uint8_t value);

    uint16_t smbusBase_;
    int sioIndex_ = -1;
    int hwmIndex_ = -1;
    int bankRead_ = -1;  // register 0x4E as last read, -1 when not read since its selection
    int auxRead_ = -1;
    bool smbusRead_ = false;  // the address register holds a read address
};

}  // namespace linuxhw
