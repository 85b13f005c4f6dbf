// Super I/O access: configuration registers behind the key sequence, the banked hardware
// monitor, its direct read window, and the GPIO pin routines. No routine fails. Every routine
// but the three steps below holds the ISA mutex shared with other programs for its whole run.
#pragma once
#include <cstdint>

// Steps of a configuration sequence; a caller that uses them alone holds nothing.
void EnterSioConfig();
void ExitSioConfig();
void SelectSioDevice(uint8_t device);

// Each is one complete sequence: enter, select, access, exit.
uint8_t ReadSioReg(uint8_t device, uint8_t reg);
void WriteSioReg(uint8_t device, uint8_t reg, uint8_t value);
void SetSioRegBits(uint8_t device, uint8_t reg, uint8_t mask);
void ClearSioRegBits(uint8_t device, uint8_t reg, uint8_t mask);
// Two sequences under one hold: a read, then a write with one bit replaced.
void WriteSioRegBit(uint8_t device, uint8_t reg, uint8_t bit, uint8_t value);
// Two sequences on the activation register, under one hold.
void EnableSioDevice(uint8_t device, uint8_t mask);

// Every access selects its bank first: the bank register keeps whatever was selected last.
void SelectHwmBank(uint8_t bank);
uint8_t ReadHwmReg(uint8_t bank, uint8_t reg);
void WriteHwmReg(uint8_t bank, uint8_t reg, uint8_t value);
uint8_t ReadHwmWindow(uint8_t reg);
// True when each of the `count` registers reads all ones through the window; the reads stop at
// the first that does not and share one hold, so they see the chip at one moment.
bool HwmWindowAllOnes(const uint8_t* regs, uint32_t count);

struct SioGpioDataReg {
    uint8_t device;
    uint8_t reg;
};
// The group must come from a valid pin number: there is no range check.
SioGpioDataReg GetSioGpioDataReg(uint8_t group);

class OemLib {
public:
    // inOut nonzero: input (level ignored); zero: output at `level` (0 or 1).
    static void ConfigSioGpio(uint8_t pin, uint8_t inOut, uint8_t level);
    static bool ReadSioGpioLevel(uint8_t pin);
};
