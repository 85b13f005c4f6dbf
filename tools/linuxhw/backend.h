// The driver library's operations on a real Linux machine, over the seam table: ports by
// ioperm and the instruction of the width, PCI configuration through sysfs, MSRs through the
// msr device of the CPU the process is pinned to, physical memory through /dev/mem. Writes are
// refused unless allowed, except those a read needs (read_writes.h).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/linuxhw/gates.h"
#include "tools/linuxhw/machine_facts.h"
#include "tools/linuxhw/read_writes.h"
#include "tools/linuxhw/sys.h"

namespace linuxhw {

class Backend {
public:
    using TraceSink = std::function<void(const std::string& line)>;

    // Pins the process to its CPU, reads the machine's facts and asks ioperm for the ports but
    // those a kernel driver holds (`held`), which are never accessed.
    Backend(const Sys& sys, TraceSink trace, std::vector<HeldPorts> held = {});
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    void AllowWrites(bool allow);
    bool WritesAllowed() const;

    bool PortRead(uint32_t port, uint32_t* value, uint32_t width);
    bool PortWrite(uint32_t port, uint32_t value, uint32_t width);
    bool PortWriteWithRegisters(uint32_t port, uint32_t value, uint32_t width);
    bool MsrRead(uint32_t index, uint64_t* value);
    bool MsrWrite(uint32_t index, const uint64_t* value);
    void* Map(uint64_t physical, uint32_t length, uintptr_t* handle);
    bool Unmap(uintptr_t handle, const void* linear);

    const MachineFacts& Facts() const { return facts_; }
    int Cpu() const { return cpu_; }

private:
    struct PortRange {
        uint16_t first;
        uint16_t count;
        const char* what;
        bool granted;
        std::string heldBy;  // the kernel driver that holds the range, else empty
    };
    enum class MapKind { Live, Copy, PciCopy };
    struct Mapping {
        MapKind kind;
        uint64_t physical;
        uint32_t length;
        uint8_t* linear;
        void* device = nullptr;  // Live: the /dev/mem mapping
        size_t deviceLength = 0;
        std::shared_ptr<uint8_t> pages;  // Copy, PciCopy: what the caller sees
        std::vector<uint8_t> original;   // what was read, to find the caller's writes
    };

    void Trace(const std::string& line) const;
    void GrantPorts();
    const PortRange* Granted(uint32_t port, uint32_t width) const;
    // Why a port outside the granted ranges is refused.
    std::string NotOpened(uint32_t port) const;
    bool PciDataAccess(uint32_t port, uint32_t* value, uint32_t width, bool write);
    bool RaiseSmi(uint32_t value);
    bool RambCommandIsRead();
    int MemFd();
    int MsrFd(bool write);
    void* MapLive(uint64_t physical, uint32_t length, bool writable, Mapping* mapping);
    bool MapCopy(uint64_t physical, uint32_t length, Mapping* mapping);
    bool MapPciCopy(uint64_t physical, uint32_t length, Mapping* mapping);
    void WriteBackPci(const Mapping& mapping);
    bool InsideRamb(uint64_t physical, uint32_t length) const;

    const Sys& sys_;
    TraceSink trace_;
    MachineFacts facts_;
    int cpu_ = -1;
    mutable std::mutex mutex_;
    bool allowWrites_ = false;
    std::vector<HeldPorts> held_;
    std::vector<PortRange> ports_;
    ReadWrites readWrites_;
    uint32_t pciAddress_ = 0;  // the last 0xCF8 address
    int memFd_ = -1;
    int msrReadFd_ = -1;
    int msrWriteFd_ = -1;
    uintptr_t nextHandle_ = 1;
    std::map<uintptr_t, Mapping> mappings_;
};

}  // namespace linuxhw
