// A KVIO library that exports only the driver library's ten functions and carries them to a
// virtual board of its own, as a vendor's driver carries them to the hardware: it has no marker
// and no board interface, so a host beside it reaches the board only through the plug-in. Its
// board is the profile that VBOARD_PROFILE names, else the default board, as for the stand-in.
// On Windows the board is compiled into this DLL; on Linux it is the vboard.so this library
// loads, which the kernel32 stand-in shares, so the plug-in's waits run on the same board clock.
//
// For the tests only, the board's whole state is written at process exit to the file that
// FORWARDING_KVIO_SAVE names, once a call has reached the board: a test sees what a command left
// on it (or that nothing reached it). A host has no way to ask for it.
#define KVIO_API PLATFORM_EXPORT
#include "platform/kvio.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iomanip>
#include <memory>

#include "sim/vboard/stand_in_api.h"

namespace {

void SaveAtExit() {
    const char* path = std::getenv("FORWARDING_KVIO_SAVE");
    if (path == nullptr || *path == '\0') {
        return;
    }
    try {
        std::ofstream out(path, std::ios::trunc);
        out << std::setw(1) << vboard::Installed()->SaveState() << "\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "forwarding KVIO: cannot save the board to %s: %s\n", path, e.what());
    }
}

// The board, and the first time the exit handler: registered after the board's process state
// exists, it runs before that state goes away.
std::shared_ptr<vboard::BoardImpl> DriverBoard() {
    std::shared_ptr<vboard::BoardImpl> board = vboard::standin::Current();
    static const bool saving = std::atexit(SaveAtExit) == 0;
    (void)saving;
    return board;
}

}  // namespace

#include "sim/kvio/driver_functions.inc"
