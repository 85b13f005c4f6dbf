// The checks the Linux backend makes before the plug-in loads (the plug-in touches the hardware
// while it loads): privilege, the msr device, the board, kernel lockdown, and the kernel drivers
// that own ports the plug-in would use. They read files below the seam's root only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/linuxhw/sys.h"

namespace linuxhw {

// The board this plug-in serves, as the firmware identity of the update library names it
// (brand and model). The repository holds no DMI text of the board; these are compared with
// /sys/class/dmi/id/board_vendor and board_name, trailing white space aside.
extern const char* const kExpectedBoardVendor;
extern const char* const kExpectedBoardName;

// Kernel modules that drive a Super I/O chip through 0x2E/0x2F or 0x4E/0x4F. They claim those
// ports only during each access, so /proc/ioports does not show them.
extern const std::vector<std::string> kSuperIoModules;

struct GateOptions {
    bool anyBoard = false;    // another board: reads go on, writes stay refused
    bool sharePorts = false;  // use ports a kernel driver holds (no lock is shared with it)
};

// Ports the backend leaves alone because a kernel driver holds them.
struct HeldPorts {
    uint16_t first = 0;
    uint16_t count = 0;
    std::string holder;  // the driver's name
};

struct GateAnswer {
    bool refused = false;
    std::string reason;              // refused: why, and the remedy
    bool otherBoard = false;         // passed under anyBoard: writes must stay refused
    std::vector<std::string> notes;  // warnings to show beside a run that goes on
    std::vector<HeldPorts> held;     // ports to leave alone (empty under sharePorts)
};

// Privilege, msr device, board, lockdown, then the kernel drivers on the SMBus host (its base
// read from the chipset's configuration file), the hardware monitor and the Super I/O; the
// first refusal ends the checks. Reads files only.
GateAnswer CheckGates(const Sys& sys, const GateOptions& options);

}  // namespace linuxhw
