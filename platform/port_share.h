// The named system mutexes through which monitoring programs share the ISA ports (Super I/O,
// hardware monitor) and the SMBus host, and a guard that holds one for a scope.
#pragma once
#include <cstdint>

enum class SharedPorts : uint8_t { IsaBus, Smbus };

// Takes the mutex of `ports` when it can be had within a short wait (an abandoned mutex counts
// as taken) and releases it at scope end. When the wait runs out or the mutex cannot be opened
// the scope runs without it, as it did before programs shared it; nothing is released then.
// Mutexes are recursive for their owner thread, so guarded routines may nest.
class PortShareGuard {
public:
    explicit PortShareGuard(SharedPorts ports);
    ~PortShareGuard();
    PortShareGuard(const PortShareGuard&) = delete;
    PortShareGuard& operator=(const PortShareGuard&) = delete;
    bool Taken() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;  // the mutex, only while this guard owns it
};
