// The seam table of a real Linux machine: one system call or instruction per entry.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cpuid.h>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "tools/linuxhw/port_io.h"
#include "tools/linuxhw/sys.h"

// With a 32-bit off_t, the casts below would cut off high offsets and reach another address.
static_assert(sizeof(off_t) == 8,
              "file offsets must be 64 bits: MSR indexes and physical addresses");

namespace linuxhw {

namespace {

int Open(const char* path, int flags) {
    // O_CLOEXEC keeps device descriptors from passing to a program this process executes.
    return ::open(path, flags | O_CLOEXEC);
}

int Close(int fd) {
    return ::close(fd);
}

int64_t Pread(int fd, void* buffer, size_t length, uint64_t offset) {
    return ::pread(fd, buffer, length, off_t(offset));
}

int64_t Pwrite(int fd, const void* buffer, size_t length, uint64_t offset) {
    return ::pwrite(fd, buffer, length, off_t(offset));
}

void* Mmap(size_t length, int prot, int fd, uint64_t offset) {
    // MAP_SHARED makes stores reach the mapped object instead of a private copy. MAP_FAILED is not
    // null, so it is translated to the null the table promises.
    void* address = ::mmap(nullptr, length, prot, MAP_SHARED, fd, off_t(offset));
    return address == MAP_FAILED ? nullptr : address;
}

int Munmap(void* address, size_t length) {
    return ::munmap(address, length);
}

int Flock(int fd, int operation) {
    return ::flock(fd, operation);
}

int Ioperm(uint32_t from, uint32_t count) {
    // The final 1 grants access; this entry has no way to withdraw it.
    return ::ioperm(from, count, 1);
}

void Smi(uint16_t port, uint8_t value) {
    PortOut(port, value, 1);
}

// The thread may migrate between the two calls, but setting the affinity moves it back to the CPU
// that was read, so the returned number still holds.
int PinToCurrentCpu() {
    const int cpu = ::sched_getcpu();
    if (cpu < 0) {
        return -1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

uint64_t MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

void SleepMs(uint32_t milliseconds) {
    // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec wait{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    // clock_nanosleep returns the error itself, not through errno. On a signal it stores the time
    // left in wait, so the loop sleeps only the remainder.
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
    }
}

void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
}

void WriteStderr(const char* text) {
    std::fputs(text, stderr);
}

// A constant initializer, so the table is ready before any constructor runs, including one that
// runs at library load. The entries must stay in the order Sys declares them.
constexpr Sys kReal{
    .open = Open,
    .close = Close,
    .pread = Pread,
    .pwrite = Pwrite,
    .mmap = Mmap,
    .munmap = Munmap,
    .flock = Flock,
    .ioperm = Ioperm,
    .in = PortIn,
    .out = PortOut,
    .smi = Smi,
    .pinToCurrentCpu = PinToCurrentCpu,
    .monotonicMs = MonotonicMs,
    .sleepMs = SleepMs,
    .cpuid = Cpuid,
    .writeStderr = WriteStderr,
    .root = "",
};

}  // namespace

const Sys& TheSys() {
    return kReal;
}

}  // namespace linuxhw
