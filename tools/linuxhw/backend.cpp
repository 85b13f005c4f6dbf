/*
 * Carries out a plug-in's port, PCI configuration, MSR and physical memory accesses on Linux
 * through the calls in Sys, after checking them against the machine facts and a list of port
 * ranges. The constructor pins the CPU, reads the facts and then asks for the ports. The public
 * access calls take mutex_ and the private helpers expect it to be held. The allowWrites_ flag
 * decides how much gets through: without it port and MSR writes are filtered, PCI writes refused,
 * and memory outside RAMB is handed out as a copy. Map and Unmap belong together, since changes to
 * a PCI copy reach the hardware only in Unmap.
 */
#include "tools/linuxhw/backend.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace linuxhw {

namespace {

constexpr uint64_t kFourGiB = uint64_t(1) << 32;
constexpr uint64_t kPage = 0x1000;

// The legacy PCI configuration pair: an address dword at 0xCF8, the data at 0xCFC-0xCFF.
// 0xCF9, inside the address dword, is the chipset's reset control register.
constexpr uint32_t kPciAddressPort = 0xCF8;
constexpr uint32_t kPciDataPort = 0xCFC;
// Bit 31 of the address dword; without it PciDataAccess refuses the access.
constexpr uint32_t kPciEnable = 0x80000000;
// The register field of the address dword has eight bits, so this pair reaches 256 bytes of a
// function.
constexpr uint32_t kPciConfigLegacySpan = 0x100;

// The variable mailbox: the one SMI the plug-in raises, and the request's command field.
constexpr uint8_t kMailboxSmi = 0x90;
constexpr uint64_t kRambLength = 0x10000;
constexpr uint64_t kRequestCommand = 12;
constexpr uint32_t kCommandGetVariable = 0x80000006;

// Ports the plug-in uses beside those the firmware tables name.
constexpr uint16_t kPostCodePort = 0x80;
constexpr uint16_t kIoDelayPort = 0xED;
constexpr uint16_t kSioIndexPort = 0x2E;
constexpr uint16_t kHwmIndexPort = 0x295;
constexpr uint16_t kHwmWindow = 0xA00;
constexpr uint16_t kHwmWindowSpan = 0x100;
constexpr uint16_t kSmbusSpan = 0x20;
constexpr uint16_t kPm1EventSpan = 4;

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

uint64_t PageBase(uint64_t physical) {
    return physical & ~(kPage - 1);
}

// Bytes from the start of the first page touched to the end of the last. For 0x1FFC and length 8
// the end 0x2004 rounds up to 0x3000, less 0x1000 is 0x2000: two pages for eight bytes.
uint64_t PageSpan(uint64_t physical, uint64_t length) {
    const uint64_t end = physical + length;
    return ((end + kPage - 1) & ~(kPage - 1)) - PageBase(physical);
}

// aligned_alloc wants a length that is a multiple of the alignment, which PageSpan delivers, and
// its memory goes back through free. Zeroing gives the bytes around the requested range a defined
// value.
std::shared_ptr<uint8_t> AllocatePages(size_t length) {
    auto* pages = static_cast<uint8_t*>(std::aligned_alloc(kPage, length));
    if (pages == nullptr) {
        return nullptr;
    }
    std::memset(pages, 0, length);
    return std::shared_ptr<uint8_t>(pages, std::free);
}

// Device memory is read with aligned loads of the width a register has, never past the range.
void CopyFromDevice(uint8_t* out, const volatile uint8_t* device, uint64_t physical,
                    uint32_t length) {
    uint32_t i = 0;
    while (i < length) {
        // Alignment is judged by the physical address. With an address ending in 2 and length 7
        // this makes two byte loads, one dword load and a last byte load.
        if (((physical + i) & 3) == 0 && length - i >= 4) {
            const uint32_t word = *reinterpret_cast<const volatile uint32_t*>(device + i);
            std::memcpy(out + i, &word, 4);
            i += 4;
        } else {
            out[i] = device[i];
            ++i;
        }
    }
}

}  // namespace

// The order matters: readWrites_ starts with base 0 and is replaced once the facts give the SMBus
// base, and GrantPorts needs both held_ and facts_. Missing facts do not stop construction; the
// calls that depend on them refuse later.
Backend::Backend(const Sys& sys, TraceSink trace, std::vector<HeldPorts> held)
    : sys_(sys), trace_(std::move(trace)), readWrites_(0) {
    held_ = std::move(held);
    // The MSR device files are per CPU and MsrFd builds its path from this number, so the process
    // has to stay there. A negative number keeps MsrFd from opening anything.
    cpu_ = sys_.pinToCurrentCpu();
    if (cpu_ < 0) {
        Trace(std::string("cannot pin the process to one CPU (") + std::strerror(errno) +
              "): MSR access is off");
    }
    facts_ = ReadMachineFacts(sys_);
    readWrites_ = ReadWrites(facts_.smbusBase);
    if (!facts_.fadtRead) {
        Trace("no readable FADT in /sys/firmware/acpi/tables: no physical memory is mapped");
    }
    if (!facts_.iomemKnown) {
        Trace("/proc/iomem shows no addresses (not root?): no physical memory is mapped");
    }
    GrantPorts();
}

// Live mappings still open are released here; the pages of copies go with their shared_ptr.
// Changes in a PCI copy that was not unmapped are dropped, because only Unmap writes them back.
Backend::~Backend() {
    for (auto& [handle, mapping] : mappings_) {
        if (mapping.kind == MapKind::Live) {
            sys_.munmap(mapping.device, mapping.deviceLength);
        }
    }
    for (int fd : {memFd_, msrReadFd_, msrWriteFd_}) {
        if (fd >= 0) {
            sys_.close(fd);
        }
    }
}

void Backend::Trace(const std::string& line) const {
    if (trace_) {
        trace_("linuxhw: " + line + "\n");
    }
}

// Acts on later calls. A mapping keeps the kind it got in Map, while a PCI copy is judged by the
// flag as it stands at Unmap.
void Backend::AllowWrites(bool allow) {
    std::lock_guard lock(mutex_);
    allowWrites_ = allow;
    Trace(allow ? "writes allowed" : "read-only: only the writes a read needs pass");
}

bool Backend::WritesAllowed() const {
    std::lock_guard lock(mutex_);
    return allowWrites_;
}

// Builds the list of port ranges, marks those a kernel driver holds, and asks the kernel for the
// rest. Only ranges with granted set are used by Granted.
void Backend::GrantPorts() {
    ports_ = {
        {kPostCodePort, 1, "POST code", false, {}},
        {kIoDelayPort, 1, "I/O delay", false, {}},
        {kSioIndexPort, 2, "Super I/O configuration", false, {}},
        {kHwmIndexPort, 2, "hardware monitor", false, {}},
        {kHwmWindow, kHwmWindowSpan, "hardware monitor window", false, {}},
    };
    // A zero means that the facts hold no such port, here and in the two tests below.
    if (facts_.smbusBase != 0) {
        ports_.push_back({facts_.smbusBase, kSmbusSpan, "SMBus host", false, {}});
    }
    if (facts_.pm1aEventPort != 0) {
        ports_.push_back({facts_.pm1aEventPort, kPm1EventSpan, "PM1a event block", false, {}});
    }
    if (facts_.smiCommandPort != 0) {
        ports_.push_back({facts_.smiCommandPort, 1, "SMI command", false, {}});
    }
    for (PortRange& range : ports_) {
        for (const HeldPorts& held : held_) {
            // Overlap of two half-open ranges: a driver holding 8 ports from 0x290 meets the pair
            // at 0x295, since 0x290 < 0x297 and 0x295 < 0x298. One shared port leaves the whole
            // range to the driver.
            if (held.first < range.first + range.count && range.first < held.first + held.count) {
                range.heldBy = held.holder;
            }
        }
        if (!range.heldBy.empty()) {
            Trace("the " + std::string(range.what) + " ports " + Hex(range.first) + "-" +
                  Hex(range.first + range.count - 1) + " are left to the kernel driver " +
                  range.heldBy);
            // Skips ioperm, so granted stays false and the range is refused later with the
            // driver's name.
            continue;
        }
        range.granted = sys_.ioperm(range.first, range.count) == 0;
        if (!range.granted) {
            Trace("ioperm of the " + std::string(range.what) + " ports " + Hex(range.first) + "-" +
                  Hex(range.first + range.count - 1) + " refused: " + std::strerror(errno));
        }
    }
}

// Only words the refusal for the trace; the decision has been made by Granted.
std::string Backend::NotOpened(uint32_t port) const {
    for (const PortRange& range : ports_) {
        if (!range.heldBy.empty() && port >= range.first &&
            port < uint32_t(range.first) + range.count) {
            return "held by the kernel driver " + range.heldBy;
        }
    }
    return "not a port this backend opens";
}

// The whole access must lie in one granted range: at 0x2E a width of 2 ends at 0x30 and passes, at
// 0x2F it would end at 0x31 and does not.
const Backend::PortRange* Backend::Granted(uint32_t port, uint32_t width) const {
    for (const PortRange& range : ports_) {
        if (range.granted && port >= range.first &&
            port + width <= uint32_t(range.first) + range.count) {
            return &range;
        }
    }
    return nullptr;
}

bool Backend::PortRead(uint32_t port, uint32_t* value, uint32_t width) {
    std::lock_guard lock(mutex_);
    if (width != 1 && width != 2 && width != 4) {
        return false;
    }
    // Comes before the list of ranges, which does not contain the PCI pair. The address register
    // is only a variable here, so reading it touches no hardware.
    if (port >= kPciAddressPort && port < kPciDataPort) {
        if (port == kPciAddressPort && width == 4) {
            *value = pciAddress_;
            return true;
        }
        Trace("read of " + Hex(port) + " width " + std::to_string(width) +
              " refused: the PCI address port takes dwords only");
        return false;
    }
    if (port >= kPciDataPort && port < kPciDataPort + 4) {
        return PciDataAccess(port, value, width, false);
    }
    if (Granted(port, width) == nullptr) {
        Trace("read of port " + Hex(port) + " refused: " + NotOpened(port));
        *value = 0xFFFFFFFF;
        return false;
    }
    *value = sys_.in(uint16_t(port), width);
    // Byte reads are reported to the object that PortWrite asks about byte writes in read-only
    // mode.
    if (width == 1) {
        readWrites_.SawRead(uint16_t(port), uint8_t(*value));
    }
    return true;
}

bool Backend::PortWrite(uint32_t port, uint32_t value, uint32_t width) {
    std::lock_guard lock(mutex_);
    if (width != 1 && width != 2 && width != 4) {
        return false;
    }
    if (port >= kPciAddressPort && port < kPciDataPort) {
        if (port == kPciAddressPort && width == 4) {
            pciAddress_ = value;  // kept here; the data access goes to sysfs
            return true;
        }
        Trace("write of " + Hex(value) + " to " + Hex(port) + " width " + std::to_string(width) +
              " refused: 0xCF9 is the reset register; the PCI address port takes dwords only");
        return false;
    }
    if (port >= kPciDataPort && port < kPciDataPort + 4) {
        return PciDataAccess(port, &value, width, true);
    }
    // Must come before the Granted test: the SMI command port is on the granted list, and further
    // down other values could be written to it once writes are allowed. The test for 0 keeps port
    // 0 from matching when there is no such port.
    if (facts_.smiCommandPort != 0 && port == facts_.smiCommandPort) {
        if (width != 1 || value != kMailboxSmi) {
            Trace("write of " + Hex(value) +
                  " to the SMI command port refused: only the variable "
                  "mailbox's SMI 0x90 goes there");
            return false;
        }
        return RaiseSmi(value);
    }
    if (Granted(port, width) == nullptr) {
        Trace("write of " + Hex(value) + " to port " + Hex(port) + " refused: " + NotOpened(port));
        return false;
    }
    // Check returns null for a byte write that may pass and otherwise the reason for refusing it.
    // Wider writes are refused without asking.
    if (!allowWrites_) {
        const char* reason =
            width == 1 ? readWrites_.Check(uint16_t(port), uint8_t(value)) : "a wide port write";
        if (reason != nullptr) {
            Trace("write of " + Hex(value) + " to port " + Hex(port) +
                  " refused (read-only): " + reason);
            return false;
        }
    }
    sys_.out(uint16_t(port), value, width);
    return true;
}

// Refused whether writes are allowed or not.
bool Backend::PortWriteWithRegisters(uint32_t port, uint32_t value, uint32_t) {
    std::lock_guard lock(mutex_);
    Trace("SetPortValReg of " + Hex(value) + " to port " + Hex(port) +
          " refused: firmware services that write through caller buffers are not offered");
    return false;
}

// Plays the data half of the 0xCF8 pair on the function's sysfs file. The address 0x8000FA44 means
// bus 0, device 0x1F, function 2, register 0x44; a data access at 0xCFE adds 2 and reaches 0x46.
bool Backend::PciDataAccess(uint32_t port, uint32_t* value, uint32_t width, bool write) {
    const uint32_t offset = port - kPciDataPort;
    const uint32_t reg = (pciAddress_ & 0xFC) + offset;
    // An access may not run over the end of the data dword: two bytes at 0xCFF would need offset 3
    // plus 2 and are refused.
    if ((pciAddress_ & kPciEnable) == 0 || offset + width > 4 ||
        reg + width > kPciConfigLegacySpan) {
        Trace("PCI data access at " + Hex(port) + " refused: no enabled address at 0xCF8");
        if (!write) {
            *value = 0xFFFFFFFF;
        }
        return false;
    }
    // Unlike ports and MSRs, configuration space has no exceptions in read-only mode.
    if (write && !allowWrites_) {
        Trace("PCI configuration write of " + Hex(*value) + " (address " + Hex(pciAddress_) +
              ") refused (read-only)");
        return false;
    }
    const std::string path = PciConfigPath(sys_, (pciAddress_ >> 16) & 0xFF,
                                           (pciAddress_ >> 11) & 0x1F, (pciAddress_ >> 8) & 0x7);
    const int fd = sys_.open(path.c_str(), write ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        if (!write) {
            *value = 0xFFFFFFFF;  // no such function: all ones, as the bus answers
        }
        // Reading an absent function succeeds with all ones, which is how a bus scan finds empty
        // slots; a write to one fails.
        return !write;
    }
    bool ok = false;
    if (write) {
        ok = sys_.pwrite(fd, value, width, reg) == int64_t(width);
    } else {
        // Starts at 0 so that a read of one or two bytes comes back with the upper bytes clear. A
        // short read gives all ones and false.
        uint32_t read = 0;
        ok = sys_.pread(fd, &read, width, reg) == int64_t(width);
        *value = ok ? read : 0xFFFFFFFF;
    }
    sys_.close(fd);
    return ok;
}

// Looks into the mailbox request through a read-only mapping made just for this check. When the
// request cannot be read the answer is false, so RaiseSmi refuses in read-only mode.
bool Backend::RambCommandIsRead() {
    const int fd = MemFd();
    if (fd < 0 || !facts_.ramb) {
        return false;
    }
    const uint64_t field = *facts_.ramb + kRequestCommand;
    // Works from the field's own address, so the page mapped is the one holding the command even
    // if the buffer does not start on a page.
    const size_t span = PageSpan(field, 4);
    void* page = sys_.mmap(span, PROT_READ, fd, PageBase(field));
    if (page == nullptr) {
        return false;
    }
    uint32_t command = 0;
    std::memcpy(&command, static_cast<uint8_t*>(page) + (field - PageBase(field)), 4);
    sys_.munmap(page, span);
    return command == kCommandGetVariable;
}

bool Backend::RaiseSmi(uint32_t value) {
    if (!facts_.ramb || Granted(facts_.smiCommandPort, 1) == nullptr) {
        Trace("SMI refused: no RAMB buffer or no access to the SMI command port");
        return false;
    }
    // The SMI port value is the same for reading and writing a variable; only the command in RAMB
    // tells them apart. Map gives out RAMB live even in read-only mode, so the plug-in's request
    // is really in that memory.
    if (!allowWrites_ && !RambCommandIsRead()) {
        Trace("SMI refused (read-only): the request in RAMB is not a variable read");
        return false;
    }
    sys_.smi(facts_.smiCommandPort, uint8_t(value));
    return true;
}

int Backend::MsrFd(bool write) {
    // Reading and writing have separate descriptors, so a session that only reads does not open
    // the device for writing. The reference stores the result in the member; after a failed open
    // it stays negative and the next call tries again.
    int& fd = write ? msrWriteFd_ : msrReadFd_;
    if (fd < 0 && cpu_ >= 0) {
        const std::string path = RootPath(sys_, "/dev/cpu/" + std::to_string(cpu_) + "/msr");
        fd = sys_.open(path.c_str(), write ? O_WRONLY : O_RDONLY);
        if (fd < 0) {
            Trace("cannot open " + path + ": " + std::strerror(errno));
        }
    }
    return fd;
}

bool Backend::MsrRead(uint32_t index, uint64_t* value) {
    std::lock_guard lock(mutex_);
    const int fd = MsrFd(false);
    uint64_t read = 0;
    // In the MSR device the file offset is the register number and a transfer is 8 bytes. On
    // failure the caller's value is left as it was.
    if (fd < 0 || sys_.pread(fd, &read, sizeof read, uint64_t(index)) != int64_t(sizeof read)) {
        return false;
    }
    *value = read;
    return true;
}

bool Backend::MsrWrite(uint32_t index, const uint64_t* value) {
    std::lock_guard lock(mutex_);
    if (!allowWrites_) {
        // As with ports, null from the check means that the write may pass.
        if (const char* reason = ReadWrites::CheckMsr(index, *value)) {
            Trace("write of " + Hex(*value) + " to MSR " + Hex(index) +
                  " refused (read-only): " + reason);
            return false;
        }
    }
    const int fd = MsrFd(true);
    return fd >= 0 &&
           sys_.pwrite(fd, value, sizeof *value, uint64_t(index)) == int64_t(sizeof *value);
}

int Backend::MemFd() {
    if (memFd_ < 0) {
        // Opened once and kept until the destructor. O_SYNC asks for uncached access, which device
        // registers need; whether a mapping is writable is decided at each mmap.
        memFd_ = sys_.open(RootPath(sys_, "/dev/mem").c_str(), O_RDWR | O_SYNC);
        if (memFd_ < 0) {
            Trace(std::string("cannot open /dev/mem: ") + std::strerror(errno));
        }
    }
    return memFd_;
}

bool Backend::InsideRamb(uint64_t physical, uint32_t length) const {
    return facts_.ramb &&
           Range{*facts_.ramb, *facts_.ramb + kRambLength - 1}.Holds(physical, length);
}

// mmap works in whole pages, so the page start and span are stored for munmap and the caller gets
// a pointer into the page: for 0xF0001234 the page 0xF0001000 is mapped and the result is its
// start plus 0x234.
void* Backend::MapLive(uint64_t physical, uint32_t length, bool writable, Mapping* mapping) {
    const int fd = MemFd();
    if (fd < 0) {
        return nullptr;
    }
    const size_t span = PageSpan(physical, length);
    void* device =
        sys_.mmap(span, writable ? PROT_READ | PROT_WRITE : PROT_READ, fd, PageBase(physical));
    if (device == nullptr) {
        if (errno == EPERM) {
            Trace("the kernel refuses /dev/mem at " + Hex(physical) +
                  " (STRICT_DEVMEM: RAM; IO_STRICT_DEVMEM: a range a driver claims)");
        } else {
            Trace("mapping " + Hex(physical) + " failed: " + std::strerror(errno));
        }
        return nullptr;
    }
    mapping->device = device;
    mapping->deviceLength = span;
    return static_cast<uint8_t*>(device) + (physical - PageBase(physical));
}

bool Backend::MapCopy(uint64_t physical, uint32_t length, Mapping* mapping) {
    // A mapping for this function only; it is released below whether or not the pages could be
    // allocated.
    Mapping device{};
    auto* live = static_cast<uint8_t*>(MapLive(physical, length, false, &device));
    if (live == nullptr) {
        return false;
    }
    const size_t span = PageSpan(physical, length);
    mapping->pages = AllocatePages(span);
    if (mapping->pages) {
        // The copy keeps the offset within the page, so a pointer into it is aligned like the
        // physical address.
        mapping->linear = mapping->pages.get() + (physical - PageBase(physical));
        CopyFromDevice(mapping->linear, live, physical, length);
        // The untouched second copy is what Unmap compares with to notice writes.
        mapping->original.assign(mapping->linear, mapping->linear + length);
    }
    sys_.munmap(device.device, device.deviceLength);
    return mapping->pages != nullptr;
}

// Fills a copy of part of the PCI window from the sysfs files instead of mapping the window. Each
// function takes 4 KiB there: offset 0xFA040 is function number 0xFA, that is bus 0, device 0x1F,
// function 2, at register 0x40.
bool Backend::MapPciCopy(uint64_t physical, uint32_t length, Mapping* mapping) {
    const size_t span = PageSpan(physical, length);
    mapping->pages = AllocatePages(span);
    if (!mapping->pages) {
        return false;
    }
    mapping->linear = mapping->pages.get() + (physical - PageBase(physical));
    std::memset(mapping->linear, 0xFF, length);  // an absent function reads all ones
    uint64_t at = physical;
    const uint64_t end = physical + length;
    while (at < end) {
        const uint64_t function = (at - facts_.pciBase) >> 12;
        // One step covers one function at most, so a range over several functions reads each from
        // its own file.
        const uint64_t pageEnd = std::min(end, PageBase(at) + kPage);
        const std::string path = PciConfigPath(
            sys_, uint32_t(function >> 8), uint32_t(function >> 3) & 0x1F, uint32_t(function) & 7);
        const int fd = sys_.open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            const int64_t got =
                sys_.pread(fd, mapping->linear + (at - physical), pageEnd - at, at - PageBase(at));
            // A failed read is negative and leaves the ones set above.
            if (got < int64_t(pageEnd - at) && got >= 0) {
                // the kernel's file ends at 256 bytes without extended configuration space
                std::memset(mapping->linear + (at - physical) + got, 0xFF, pageEnd - at - got);
            }
            sys_.close(fd);
        }
        at = pageEnd;
    }
    // Taken after the filling, so the ones put in for absent registers do not count as changes.
    mapping->original.assign(mapping->linear, mapping->linear + length);
    return true;
}

void Backend::WriteBackPci(const Mapping& mapping) {
    // Each changed dword becomes one write of the narrowest aligned width covering its changes.
    for (uint32_t dword = 0; dword < mapping.length; dword += 4) {
        // The first and last changed byte within the dword, -1 while none is found.
        int first = -1;
        int last = -1;
        for (uint32_t i = dword; i < std::min(dword + 4, mapping.length); ++i) {
            if (mapping.linear[i] != mapping.original[i]) {
                first = first < 0 ? int(i - dword) : first;
                last = int(i - dword);
            }
        }
        if (first < 0) {
            continue;
        }
        uint32_t start = uint32_t(first);
        uint32_t width = 4;
        // Byte 1 alone gives one byte at 1; bytes 2 and 3 give two bytes at 2; bytes 1 and 2 cross
        // the middle and give the full dword at 0. Unchanged bytes inside the width are written
        // with the value read at Map.
        if (first == last) {
            width = 1;
        } else if (first / 2 == last / 2) {
            width = 2;
            start = uint32_t(first) & ~1u;
        } else {
            start = 0;
        }
        const uint64_t at = mapping.physical + dword + start;
        const uint64_t function = (at - facts_.pciBase) >> 12;
        const std::string path = PciConfigPath(
            sys_, uint32_t(function >> 8), uint32_t(function >> 3) & 0x1F, uint32_t(function) & 7);
        const int fd = sys_.open(path.c_str(), O_RDWR);
        if (fd < 0 || sys_.pwrite(fd, mapping.linear + dword + start, width, at - PageBase(at)) !=
                          int64_t(width)) {
            // A failure is only traced: the remaining dwords are still written and Unmap still
            // returns true.
            Trace("PCI configuration write at " + Hex(at) + " failed");
        }
        if (fd >= 0) {
            sys_.close(fd);
        }
    }
}

// Chooses among a copy of PCI configuration space, a live mapping and a copy of device memory,
// after the tests that hold for all of them. On refusal the handle stays 0 and the result is null.
void* Backend::Map(uint64_t physical, uint32_t length, uintptr_t* handle) {
    std::lock_guard lock(mutex_);
    *handle = 0;
    const std::string what =
        "mapping of " + Hex(physical) + " (" + std::to_string(length) + " bytes)";
    if (length == 0 || physical + length > kFourGiB) {
        Trace(what + " refused: beyond 4 GiB");
        return nullptr;
    }
    if (!facts_.fadtRead) {
        Trace(what + " refused: without the FADT the FACS cannot be kept out");
        return nullptr;
    }
    // Tested before the kind is chosen, so that allowing writes does not open this range.
    for (const Range& facs : facts_.facs) {
        if (facs.Overlaps(physical, length)) {
            Trace(what + " refused: the FACS and its global lock belong to the kernel's ACPI");
            return nullptr;
        }
    }
    Mapping mapping{};
    mapping.physical = physical;
    mapping.length = length;
    if (facts_.pciWindow && facts_.pciWindow->Overlaps(physical, length)) {
        // A range partly outside the window is refused, because MapPciCopy can fill only what
        // belongs to PCI functions.
        if (!facts_.pciWindow->Holds(physical, length) || !MapPciCopy(physical, length, &mapping)) {
            Trace(what + " refused: it leaves the PCI configuration window");
            return nullptr;
        }
        mapping.kind = MapKind::PciCopy;
    } else {
        // Needed on this branch only: the PCI window is served from sysfs and does not go through
        // /dev/mem.
        if (!facts_.iomemKnown) {
            Trace(what + " refused: /proc/iomem does not say where RAM is");
            return nullptr;
        }
        // Any overlap with RAM refuses the whole range, also when writes are allowed.
        for (const Range& ram : facts_.systemRam) {
            if (ram.Overlaps(physical, length)) {
                Trace(what + " refused: System RAM");
                return nullptr;
            }
        }
        // RAMB has to be live even in read-only mode: the plug-in puts its request there for the
        // SMI, and a request written into a copy would not arrive. RaiseSmi checks the request
        // instead.
        if (InsideRamb(physical, length) || allowWrites_) {
            mapping.kind = MapKind::Live;
            mapping.linear = static_cast<uint8_t*>(MapLive(physical, length, true, &mapping));
            if (mapping.linear == nullptr) {
                return nullptr;
            }
        } else {
            // The copy is a picture of the moment: later changes in the device show only after
            // mapping again.
            mapping.kind = MapKind::Copy;
            if (!MapCopy(physical, length, &mapping)) {
                return nullptr;
            }
        }
    }
    *handle = nextHandle_++;
    // Taken before the mapping is moved into the table.
    void* linear = mapping.linear;
    mappings_.emplace(*handle, std::move(mapping));
    return linear;
}

bool Backend::Unmap(uintptr_t handle, const void* linear) {
    std::lock_guard lock(mutex_);
    const auto found = mappings_.find(handle);
    // Handle and pointer must both match the same Map call. A wrong pair or a second Unmap returns
    // false and changes nothing.
    if (found == mappings_.end() || found->second.linear != linear) {
        return false;
    }
    const Mapping& mapping = found->second;
    switch (mapping.kind) {
        case MapKind::Live:
            // Writes through a live mapping went straight to the device, so there is nothing to
            // compare.
            sys_.munmap(mapping.device, mapping.deviceLength);
            break;
        case MapKind::Copy:
        case MapKind::PciCopy:
            // Writes into a copy are noticed only by their effect: storing the value already there
            // counts as no change.
            if (std::memcmp(mapping.linear, mapping.original.data(), mapping.length) == 0) {
                break;
            }
            // A Copy is not written back, even if writes were allowed after it was made.
            if (mapping.kind == MapKind::PciCopy && allowWrites_) {
                WriteBackPci(mapping);
            } else {
                Trace("write to physical " + Hex(mapping.physical) + " (" +
                      std::to_string(mapping.length) + " bytes mapped) refused (read-only)");
            }
            break;
    }
    // Must come last, since mapping refers into this entry. It also frees a copy's pages, after
    // which the caller's pointer is invalid.
    mappings_.erase(found);
    return true;
}

}  // namespace linuxhw
