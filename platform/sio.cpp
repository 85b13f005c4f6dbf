// Configuration mode is entered and left around every access, never left open between calls.
// Each public routine is one unit under the ISA mutex that other monitoring programs take for
// the same ports, so their index/data pairs cannot land inside ours.
#include "platform/sio.h"

#include "platform/port_share.h"
#include "platform/primitives.h"
#include "platform/sio_regs.h"
#include "platform/trace_sink.h"

namespace {

// When `valid` is false, group and bit still hold the raw split and must not be used to index the
// group table.
struct PinAddress {
    uint8_t group;
    uint8_t bit;
    bool valid;
};

// The quotient is the group and the remainder the bit. Both are checked, because a remainder can
// be too large for a bit number even when the group exists.
PinAddress SplitPin(uint8_t pin) {
    const uint8_t group = pin / sio::kPinGroupDivisor;
    const uint8_t bit = pin % sio::kPinGroupDivisor;
    return {group, bit, bit < sio::kPinBitCount && group < sio::kGpioGroupCount};
}

// Returns with configuration mode still open and the index on `reg`; the caller does its data
// access and then calls ExitSioConfig.
void SelectRegister(uint8_t device, uint8_t reg) {
    EnterSioConfig();
    SelectSioDevice(device);
    WritePortByte(sio::kIndexPort, reg);
}

// The sequences without the mutex, for the routines that hold it around several of them.
uint8_t ReadRegister(uint8_t device, uint8_t reg) {
    SelectRegister(device, reg);
    const uint8_t value = ReadPortByte(sio::kDataPort);
    ExitSioConfig();
    return value;
}

void WriteRegister(uint8_t device, uint8_t reg, uint8_t value) {
    SelectRegister(device, reg);
    WritePortByte(sio::kDataPort, value);
    ExitSioConfig();
}

// Read-modify-write of one register in a single configuration session.
void ModifyRegister(uint8_t device, uint8_t reg, uint8_t clear, uint8_t set) {
    // The index stays on `reg` after the read, so the write below reaches the same register
    // without selecting it again.
    SelectRegister(device, reg);
    const uint8_t old = ReadPortByte(sio::kDataPort);
    WritePortByte(sio::kDataPort, uint8_t((old & ~clear) | set));
    ExitSioConfig();
}

// Changes only the bits under kHwmBankMask and keeps the rest of the bank register. It takes no
// mutex itself: callers hold it until their own register access is done, or another program could
// switch the bank in between.
void SelectBank(uint8_t bank) {
    WritePortByte(sio::kHwmIndexPort, sio::kHwmBankSelect);
    const uint8_t old = ReadPortByte(sio::kHwmDataPort);
    WritePortByte(sio::kHwmIndexPort, sio::kHwmBankSelect);
    WritePortByte(sio::kHwmDataPort,
                  uint8_t((old & ~sio::kHwmBankMask) | (bank & sio::kHwmBankMask)));
}

}  // namespace

// Takes no mutex and leaves configuration mode open, so a caller using it directly holds the ISA
// share and ends with ExitSioConfig.
void EnterSioConfig() {
    WritePortByte(sio::kIndexPort, sio::kEnterKey);
    WritePortByte(sio::kIndexPort, sio::kEnterKey);
}

void ExitSioConfig() {
    WritePortByte(sio::kIndexPort, sio::kExitKey);
}

// Works only inside configuration mode, and comes before the register index is written because it
// moves the index port itself.
void SelectSioDevice(uint8_t device) {
    WritePortByte(sio::kIndexPort, sio::kLogicalDeviceSelect);
    WritePortByte(sio::kDataPort, device);
}

uint8_t ReadSioReg(uint8_t device, uint8_t reg) {
    const PortShareGuard share(SharedPorts::IsaBus);
    return ReadRegister(device, reg);
}

void WriteSioReg(uint8_t device, uint8_t reg, uint8_t value) {
    const PortShareGuard share(SharedPorts::IsaBus);
    WriteRegister(device, reg, value);
}

// Setting mask 0x05 in a register that holds 0xA0 stores 0xA5; the other bits are written back as
// read.
void SetSioRegBits(uint8_t device, uint8_t reg, uint8_t mask) {
    const PortShareGuard share(SharedPorts::IsaBus);
    ModifyRegister(device, reg, 0, mask);
}

void ClearSioRegBits(uint8_t device, uint8_t reg, uint8_t mask) {
    const PortShareGuard share(SharedPorts::IsaBus);
    ModifyRegister(device, reg, mask, 0);
}

// The read and the write under one hold: nobody changes the register between them.
void WriteSioRegBit(uint8_t device, uint8_t reg, uint8_t bit, uint8_t value) {
    const PortShareGuard share(SharedPorts::IsaBus);
    const uint8_t old = ReadRegister(device, reg);
    // Only bit 0 of `value` counts, so 2 clears the bit. With old 0xF0, bit 3 and value 1, the
    // mask is 0x08 and 0xF8 is stored. `bit` is expected to be 0 to 7.
    const uint8_t mask = uint8_t(1u << bit);
    WriteRegister(device, reg, uint8_t((old & ~mask) | ((value & 1u) << bit)));
}

// ORs the mask in, so activation bits that are already set stay on.
void EnableSioDevice(uint8_t device, uint8_t mask) {
    const PortShareGuard share(SharedPorts::IsaBus);
    const uint8_t old = ReadRegister(device, sio::kActivation);
    WriteRegister(device, sio::kActivation, uint8_t(old | mask));
}

// The bank stays selected after the mutex is released, but another program may change it then;
// ReadHwmReg and WriteHwmReg therefore select their bank again under their own hold.
void SelectHwmBank(uint8_t bank) {
    const PortShareGuard share(SharedPorts::IsaBus);
    SelectBank(bank);
}

uint8_t ReadHwmReg(uint8_t bank, uint8_t reg) {
    const PortShareGuard share(SharedPorts::IsaBus);
    SelectBank(bank);
    WritePortByte(sio::kHwmIndexPort, reg);
    return ReadPortByte(sio::kHwmDataPort);
}

void WriteHwmReg(uint8_t bank, uint8_t reg, uint8_t value) {
    const PortShareGuard share(SharedPorts::IsaBus);
    SelectBank(bank);
    WritePortByte(sio::kHwmIndexPort, reg);
    WritePortByte(sio::kHwmDataPort, value);
}

// Each register here has its own port, so neither bank nor index is touched.
uint8_t ReadHwmWindow(uint8_t reg) {
    const PortShareGuard share(SharedPorts::IsaBus);
    return ReadPortByte(sio::kHwmWindowBase + reg);
}

bool HwmWindowAllOnes(const uint8_t* regs, uint32_t count) {
    const PortShareGuard share(SharedPorts::IsaBus);
    for (uint32_t i = 0; i < count; ++i) {
        if (ReadPortByte(sio::kHwmWindowBase + regs[i]) != sio::kFloatingBus) {
            return false;
        }
    }
    return true;
}

// The group is not checked; it must be below kGpioGroupCount.
SioGpioDataReg GetSioGpioDataReg(uint8_t group) {
    return {sio::kGpioGroups[group].device, sio::kGpioGroups[group].dataReg};
}

// A nonzero inOut sets the direction bit and ignores `level`. Zero clears the direction bit and
// then writes bit 0 of `level` to the data register. An invalid pin is traced and nothing is
// written.
void OemLib::ConfigSioGpio(uint8_t pin, uint8_t inOut, uint8_t level) {
    Trace("OemLib::ConfigSioGpio, Pin = %d, InOut = %d, Level = %d.\n", uint32_t(pin),
          uint32_t(inOut), uint32_t(level));
    const PinAddress at = SplitPin(pin);
    if (!at.valid) {
        Trace("Pin Number over 7 or Pin Group over 9.\n");
        return;
    }
    const sio::GpioGroup& row = sio::kGpioGroups[at.group];
    EnableSioDevice(row.device, row.activationMask);
    if (inOut != 0) {
        WriteSioRegBit(row.device, row.directionReg, at.bit, 1);
        return;
    }
    WriteSioRegBit(row.device, row.directionReg, at.bit, 0);
    WriteSioRegBit(row.device, row.dataReg, at.bit, level);
}

// False means either a low level or an invalid pin; only the trace tells them apart. Unlike
// ConfigSioGpio it does not activate the device first. A data register of 0x28 with bit 3 shifts
// to 0x05, whose low bit gives true.
bool OemLib::ReadSioGpioLevel(uint8_t pin) {
    Trace("OemLib::ReadSioGpioLevel, Pin = %d.\n", uint32_t(pin));
    const PinAddress at = SplitPin(pin);
    if (!at.valid) {
        Trace("Pin Number over 7 or Pin Group over 9.\n");
        return false;
    }
    const sio::GpioGroup& row = sio::kGpioGroups[at.group];
    return (ReadSioReg(row.device, row.dataReg) >> at.bit & 1u) != 0;
}
