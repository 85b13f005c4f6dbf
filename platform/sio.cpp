// Configuration mode is entered and left around every access, never left open between calls.
#include "platform/sio.h"

#include "platform/primitives.h"
#include "platform/sio_regs.h"
#include "platform/trace_sink.h"

namespace {

struct PinAddress {
    uint8_t group;
    uint8_t bit;
    bool valid;
};

PinAddress SplitPin(uint8_t pin) {
    const uint8_t group = pin / sio::kPinGroupDivisor;
    const uint8_t bit = pin % sio::kPinGroupDivisor;
    return {group, bit, bit < sio::kPinBitCount && group < sio::kGpioGroupCount};
}

void SelectRegister(uint8_t device, uint8_t reg) {
    EnterSioConfig();
    SelectSioDevice(device);
    WritePortByte(sio::kIndexPort, reg);
}

}  // namespace

void EnterSioConfig() {
    WritePortByte(sio::kIndexPort, sio::kEnterKey);
    WritePortByte(sio::kIndexPort, sio::kEnterKey);
}

void ExitSioConfig() {
    WritePortByte(sio::kIndexPort, sio::kExitKey);
}

void SelectSioDevice(uint8_t device) {
    WritePortByte(sio::kIndexPort, sio::kLogicalDeviceSelect);
    WritePortByte(sio::kDataPort, device);
}

uint8_t ReadSioReg(uint8_t device, uint8_t reg) {
    SelectRegister(device, reg);
    const uint8_t value = ReadPortByte(sio::kDataPort);
    ExitSioConfig();
    return value;
}

void WriteSioReg(uint8_t device, uint8_t reg, uint8_t value) {
    SelectRegister(device, reg);
    WritePortByte(sio::kDataPort, value);
    ExitSioConfig();
}

void SetSioRegBits(uint8_t device, uint8_t reg, uint8_t mask) {
    SelectRegister(device, reg);
    const uint8_t old = ReadPortByte(sio::kDataPort);
    WritePortByte(sio::kDataPort, uint8_t(old | mask));
    ExitSioConfig();
}

void ClearSioRegBits(uint8_t device, uint8_t reg, uint8_t mask) {
    SelectRegister(device, reg);
    const uint8_t old = ReadPortByte(sio::kDataPort);
    WritePortByte(sio::kDataPort, uint8_t(old & ~mask));
    ExitSioConfig();
}

void WriteSioRegBit(uint8_t device, uint8_t reg, uint8_t bit, uint8_t value) {
    const uint8_t old = ReadSioReg(device, reg);
    const uint8_t mask = uint8_t(1u << bit);
    WriteSioReg(device, reg, uint8_t((old & ~mask) | ((value & 1u) << bit)));
}

void EnableSioDevice(uint8_t device, uint8_t mask) {
    const uint8_t old = ReadSioReg(device, sio::kActivation);
    WriteSioReg(device, sio::kActivation, uint8_t(old | mask));
}

void SelectHwmBank(uint8_t bank) {
    WritePortByte(sio::kHwmIndexPort, sio::kHwmBankSelect);
    const uint8_t old = ReadPortByte(sio::kHwmDataPort);
    WritePortByte(sio::kHwmIndexPort, sio::kHwmBankSelect);
    WritePortByte(sio::kHwmDataPort,
                  uint8_t((old & ~sio::kHwmBankMask) | (bank & sio::kHwmBankMask)));
}

uint8_t ReadHwmReg(uint8_t bank, uint8_t reg) {
    SelectHwmBank(bank);
    WritePortByte(sio::kHwmIndexPort, reg);
    return ReadPortByte(sio::kHwmDataPort);
}

void WriteHwmReg(uint8_t bank, uint8_t reg, uint8_t value) {
    SelectHwmBank(bank);
    WritePortByte(sio::kHwmIndexPort, reg);
    WritePortByte(sio::kHwmDataPort, value);
}

uint8_t ReadHwmWindow(uint8_t reg) {
    return ReadPortByte(sio::kHwmWindowBase + reg);
}

SioGpioDataReg GetSioGpioDataReg(uint8_t group) {
    return {sio::kGpioGroups[group].device, sio::kGpioGroups[group].dataReg};
}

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
