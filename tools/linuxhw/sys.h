// The seam between the Linux backend and the machine: every system call and processor
// instruction the backend makes goes through one table. The real table (sys_real.cpp) is the
// only code no test runs; the tests' table forwards to a virtual board and logs each access.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace linuxhw {

struct Sys {
    // Files. Paths are absolute below `root`. Failures return -1 (null for mmap) with errno set.
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int64_t (*pread)(int fd, void* buffer, size_t length, uint64_t offset);
    int64_t (*pwrite)(int fd, const void* buffer, size_t length, uint64_t offset);
    // A shared mapping of `length` bytes of fd at `offset` (page aligned), PROT_READ or
    // PROT_READ | PROT_WRITE.
    void* (*mmap)(size_t length, int prot, int fd, uint64_t offset);
    int (*munmap)(void* address, size_t length);
    int (*flock)(int fd, int operation);

    // Port I/O: permission for [from, from + count), then the instruction of the width.
    int (*ioperm)(uint32_t from, uint32_t count);
    uint32_t (*in)(uint16_t port, uint32_t width);
    void (*out)(uint16_t port, uint32_t value, uint32_t width);
    // The byte write to the SMI command port that raises a software SMI.
    void (*smi)(uint16_t port, uint8_t value);

    // Pins the calling thread, and the threads it starts later, to the CPU it runs on; returns
    // that CPU, or -1 with errno set.
    int (*pinToCurrentCpu)();

    // The OS binding's clock, wait, CPUID and error text.
    uint64_t (*monotonicMs)();
    void (*sleepMs)(uint32_t milliseconds);
    void (*cpuid)(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
    void (*writeStderr)(const char* text);

    // Folder that stands for "/" for /sys, /proc, /dev and /run/lock ("" on a real machine).
    const char* root;
};

// The table this build of the backend was linked with.
const Sys& TheSys();

// root + path, path starting with '/'.
std::string RootPath(const Sys& sys, const std::string& path);

}  // namespace linuxhw
