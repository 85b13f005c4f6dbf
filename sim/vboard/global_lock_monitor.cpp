// Logging of accesses to lock-guarded hardware made without the ACPI global lock.
#include "sim/vboard/global_lock_monitor.h"

namespace vboard {

namespace {

const char* ResourceName(LockedResource resource) {
    // With no default label, compilers that check enum switches can flag a new enumerator that
    // lacks a name here.
    switch (resource) {
        case LockedResource::Lighting:
            return "lighting";
        case LockedResource::FanControl:
            return "fan control";
        case LockedResource::FanSpeed:
            return "fan speed";
        case LockedResource::FanSource:
            return "fan source";
        case LockedResource::RegulatorSettings:
            return "regulator settings";
    }
    // Reached only by a value cast from outside the enumerators.
    return "shared device";
}

}  // namespace

// Only records and never blocks; repeated unowned accesses each add an entry.
void GlobalLockMonitor::Access(LockedResource resource, bool ownsLock, const std::string& what) {
    if (!ownsLock) {
        // The std::string wrapper is needed because two char pointers cannot be added.
        violations_.push_back(std::string(ResourceName(resource)) + ": " + what +
                              " without the ACPI global lock");
    }
}

}  // namespace vboard
