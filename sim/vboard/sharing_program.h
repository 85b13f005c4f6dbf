// Another monitoring program that shares the Super I/O, hardware-monitor and SMBus ports with
// this process through the named mutexes. While it holds a mutex it runs its own register
// sequences on the ports that mutex guards; a program on another processor does so at any
// time, so the model lets one sequence of it land before each access this process makes to
// those ports. Only an access made without the mutex can meet it: a caller that waits for the
// mutex runs after the program has let go.
#pragma once
#include <cstdint>
#include <string>

#include "sim/vboard/port_bus.h"
#include "sim/vboard/smbus_host.h"

namespace vboard {

// The names the other programs use for the two mutexes.
inline const std::string kIsaBusMutexName = "Global\\Access_ISABUS.HTP.Method";
inline const std::string kSmbusMutexName = "Global\\Access_SMBUS.HTP.Method";

// Hardware-monitor register the program reads in bank 0 (a temperature it displays).
constexpr uint8_t kProgramHwmBank = 0x00;
constexpr uint8_t kProgramHwmRegister = 0x27;
// Register the program reads on the SMBus device it polls.
constexpr uint8_t kProgramSmbusRegister = 0x00;

enum class SharedBus { None, SuperIo, HwMonitor, Smbus };

// The bus a port of this process's access belongs to; smbusBase 0 when no controller decodes.
// The hardware monitor's direct window is left out: its reads select nothing, so they cannot
// collide.
SharedBus SharedBusOf(uint16_t port, uint16_t smbusBase);

// One sequence of the program on the bus: the Super I/O chip identification read (enter keys,
// index, data, exit key), the bank-0 register read of the hardware monitor (bank select, index,
// data), or the start of a byte read on the SMBus when the controller is idle. The program
// trusts the mutex and neither reads nor takes the controller's in-use flag.
void RunProgramSequence(SharedBus bus, PortBus& ports, SmbusHost* smbus, uint8_t smbusDevice);

}  // namespace vboard
