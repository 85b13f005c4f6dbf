// Hardware that the firmware drives too, under the ACPI global lock: an OS access to it while
// the OS does not own the lock would collide with the firmware's on a real board, so the board
// logs each one as a violation and every scenario fails on a logged violation.
#pragma once
#include <string>
#include <vector>

namespace vboard {

// The shared resources the board watches, each for the sequences that go under the lock:
// lighting writes, the fan headers' low-speed and drive-mode switches, the fan tachometer
// reads, the fan controllers' temperature sources and the CPU regulator's load-line and
// power-phase settings.
enum class LockedResource { Lighting, FanControl, FanSpeed, FanSource, RegulatorSettings };

class GlobalLockMonitor {
public:
    // An OS access to resource; ownsLock: the lock word is owned and not by the firmware.
    void Access(LockedResource resource, bool ownsLock, const std::string& what);
    const std::vector<std::string>& Violations() const { return violations_; }

private:
    std::vector<std::string> violations_;
};

// The firmware keeps the lighting state in this variable; its writes go under the lock.
constexpr char kLightingVariable[] = "SetupLedData";

}  // namespace vboard
