// Interrupts of the flashing tool. Once the update library erases the flash, stopping the tool
// could leave the board without a bootable firmware: from then to the end of the write (and of a
// restore in the same process) Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C and Ctrl-Break) are
// held. The first one says so on stderr with the time left; the tool finishes and notes it. At
// any other moment an interrupt stops the tool at once, after removing the temporary files it
// was writing. SIGPIPE is ignored: a reader that went away fails the write, never the tool.
#pragma once
#include <string>

namespace romflash_tool {

// Once, before anything else.
void InstallInterruptHandling();

// A file being written under a temporary name, from construction to destruction: an interrupt
// that stops the tool removes it.
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(const std::string& path);
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

private:
    int slot_ = -1;
};

// Interrupts are held while one exists (one at a time).
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

    // What runs now ("the update", "writing the backup back"; static text) and the modelled
    // chip time it takes, from the chip time spent so far (0 when unknown).
    void Expect(const char* phase, double micros, double chipMicrosNow);
    // The chip time spent so far; without it (no counters on a real board) the time left goes
    // down with the host's clock.
    void ChipDone(double chipMicrosNow);
    // The first interrupt held ("SIGINT", "Ctrl-C", ...); empty when none came.
    static std::string Received();
};

}  // namespace romflash_tool
