// The seam table of the backend's test build, forwarding to the installed virtual board.
#include "tests/linuxhw/sys_double.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "sim/vboard/pci_config.h"
#include "sim/vboard/stand_in_api.h"
#include "tools/linuxhw/sys.h"

namespace linuxhw::test_double {

namespace {

constexpr int kFirstVirtualFd = 1 << 20;
constexpr uint32_t kProviderAcpi = 0x41435049;
constexpr uint64_t kFourGiB = uint64_t(1) << 32;

enum class Kind { Mem, Msr, Pci, Content };
struct VirtualFile {
    Kind kind;
    std::string path;
    uint64_t pciAddress = 0;  // Pci: the function's 4 KiB in the board's window
    std::vector<uint8_t> content;
};
struct BoardMapping {
    uintptr_t handle;
    size_t length;
};
struct PortGrant {
    uint32_t from;
    uint32_t count;
};

// The double's state, made on first use: the backend loads, and calls in, before this
// library's other static objects may exist.
struct State {
    std::mutex lock;
    std::string root;
    bool rootRead = false;
    std::vector<Access> log;
    std::map<int, VirtualFile> files;
    int nextFd = kFirstVirtualFd;
    std::map<void*, BoardMapping> mappings;
    std::vector<PortGrant> grants;
};

State& S() {
    static State state;
    return state;
}

Access Entry(std::string op, std::string path = {}, uint64_t address = 0, uint64_t length = 0,
             uint64_t value = 0, bool refused = false) {
    Access a;
    a.op = std::move(op);
    a.path = std::move(path);
    a.address = address;
    a.length = length;
    a.value = value;
    a.refused = refused;
    return a;
}

VirtualFile File(Kind kind, const std::string& path, uint64_t pciAddress = 0,
                 std::vector<uint8_t> content = {}) {
    VirtualFile f;
    f.kind = kind;
    f.path = path;
    f.pciAddress = pciAddress;
    f.content = std::move(content);
    return f;
}

void Append(Access access) {
    if (const char* file = std::getenv("LINUXHW_DOUBLE_LOG"); file != nullptr && *file != '\0') {
        std::ofstream(file, std::ios::app) << Describe(access) << "\n";
    }
    S().log.push_back(std::move(access));
}

const std::string& Root() {
    if (!S().rootRead) {
        S().rootRead = true;
        if (const char* root = std::getenv("LINUXHW_DOUBLE_ROOT"); root != nullptr) {
            S().root = root;
        }
    }
    return S().root;
}

bool ParsePci(const std::string& rel, uint32_t* bdf) {
    unsigned bus = 0, device = 0, function = 0;
    char tail[16] = {};
    if (std::sscanf(rel.c_str(), "/sys/bus/pci/devices/0000:%2x:%2x.%1x/%15s", &bus, &device,
                    &function, tail) != 4 ||
        std::strcmp(tail, "config") != 0 || device > 31 || function > 7) {
        return false;
    }
    *bdf = bus << 8 | device << 3 | function;
    return true;
}

int AddVirtual(VirtualFile file) {
    const int fd = S().nextFd++;
    S().files.emplace(fd, std::move(file));
    return fd;
}

int Fail(int error) {
    errno = error;
    return -1;
}

int Open(const char* path, int flags) {
    std::lock_guard guard(S().lock);
    const std::string& root = Root();
    const std::string full = path;
    if (root.empty() || full.compare(0, root.size() + 1, root + "/") != 0) {
        Append(Entry("open", full, 0, 0, 0, true));
        return Fail(ENOENT);
    }
    const std::string rel = full.substr(root.size());
    Append(Entry("open", rel, 0, 0, uint64_t(flags)));
    auto board = vboard::standin::Current();
    uint32_t bdf = 0;
    if (rel == "/dev/mem") {
        return AddVirtual(File(Kind::Mem, rel));
    }
    if (rel.rfind("/dev/cpu/", 0) == 0) {
        // The fake root's dev/cpu/0/msr (any file) stands for the msr driver's device node.
        std::error_code ignored;
        return rel == "/dev/cpu/0/msr" && std::filesystem::exists(full, ignored)
                   ? AddVirtual(File(Kind::Msr, rel))
                   : Fail(ENOENT);
    }
    if (ParsePci(rel, &bdf)) {
        const uint64_t address =
            vboard::kPciWindowBase + (uint64_t(bdf) << vboard::kPciFunctionShift);
        uint16_t vendor = 0xFFFF;
        board->ReadPhys(address, &vendor, sizeof vendor);
        if (vendor == 0xFFFF) {
            return Fail(ENOENT);
        }
        return AddVirtual(File(Kind::Pci, rel, address));
    }
    const std::string tables = "/sys/firmware/acpi/tables/";
    if (rel.rfind(tables, 0) == 0 && rel.size() == tables.size() + 4) {
        uint32_t signature = 0;
        std::memcpy(&signature, rel.data() + tables.size(), 4);
        const uint32_t length =
            board->StandInFirmwareTable(kProviderAcpi, signature, nullptr, 0, true);
        if (length == 0) {
            return Fail(ENOENT);
        }
        std::vector<uint8_t> content(length);
        board->StandInFirmwareTable(kProviderAcpi, signature, content.data(), length, true);
        return AddVirtual(File(Kind::Content, rel, 0, std::move(content)));
    }
    return ::open(path, flags | O_CLOEXEC, 0644);
}

int Close(int fd) {
    std::lock_guard guard(S().lock);
    if (fd >= kFirstVirtualFd) {
        return S().files.erase(fd) == 1 ? 0 : Fail(EBADF);
    }
    return ::close(fd);
}

// One access to the board's configuration window, mapped and unmapped as the hardware's.
bool PciAccess(const VirtualFile& file, void* buffer, size_t length, uint64_t offset, bool write) {
    auto board = vboard::standin::Current();
    uintptr_t handle = 0;
    auto* space = static_cast<uint8_t*>(
        board->StandInMap(file.pciAddress, vboard::kPciFunctionSpace, &handle));
    if (space == nullptr) {
        return false;
    }
    if (write) {
        std::memcpy(space + offset, buffer, length);
    } else {
        std::memcpy(buffer, space + offset, length);
    }
    board->StandInUnmap(handle, space);
    return true;
}

int64_t Transfer(int fd, void* buffer, size_t length, uint64_t offset, bool write) {
    std::lock_guard guard(S().lock);
    if (fd < kFirstVirtualFd) {
        return write ? ::pwrite(fd, buffer, length, off_t(offset))
                     : ::pread(fd, buffer, length, off_t(offset));
    }
    const auto found = S().files.find(fd);
    if (found == S().files.end()) {
        return Fail(EBADF);
    }
    const VirtualFile& file = found->second;
    Access access = Entry(write ? "pwrite" : "pread", file.path, offset, length);
    auto board = vboard::standin::Current();
    int64_t result = -1;
    switch (file.kind) {
        case Kind::Mem:
            errno = EINVAL;  // the backend maps /dev/mem, it never reads it
            break;
        case Kind::Msr: {
            // The msr device: 8 bytes at the index; a missing MSR is EIO.
            uint64_t value = 0;
            if (write) {
                std::memcpy(&value, buffer, sizeof value);
            }
            const bool ok = length == 8 && offset < kFourGiB &&
                            (write ? board->StandInMsrWrite(uint32_t(offset), &value)
                                   : board->StandInMsrRead(uint32_t(offset), &value));
            if (ok && !write) {
                std::memcpy(buffer, &value, sizeof value);
            }
            access.value = value;
            result = ok ? 8 : Fail(EIO);
            break;
        }
        case Kind::Pci: {
            const size_t n = offset >= vboard::kPciFunctionSpace
                                 ? 0
                                 : std::min<uint64_t>(length, vboard::kPciFunctionSpace - offset);
            if (n > 0 && !PciAccess(file, buffer, n, offset, write)) {
                result = Fail(EIO);
                break;
            }
            uint32_t value = 0;
            std::memcpy(&value, buffer, std::min<size_t>(n, 4));
            access.value = value;
            result = int64_t(n);
            break;
        }
        case Kind::Content: {
            if (write) {
                result = Fail(EACCES);
                break;
            }
            const size_t n = offset >= file.content.size()
                                 ? 0
                                 : std::min<uint64_t>(length, file.content.size() - offset);
            std::memcpy(buffer, file.content.data() + offset, n);
            result = int64_t(n);
            break;
        }
    }
    access.refused = result < 0;
    Append(access);
    return result;
}

int64_t Pread(int fd, void* buffer, size_t length, uint64_t offset) {
    return Transfer(fd, buffer, length, offset, false);
}

int64_t Pwrite(int fd, const void* buffer, size_t length, uint64_t offset) {
    return Transfer(fd, const_cast<void*>(buffer), length, offset, true);
}

void* Mmap(size_t length, int prot, int fd, uint64_t offset) {
    std::lock_guard guard(S().lock);
    const auto found = S().files.find(fd);
    if (found == S().files.end() || found->second.kind != Kind::Mem || offset % 0x1000 != 0 ||
        offset + length > kFourGiB) {
        Append(Entry("mmap", {}, offset, length, uint64_t(prot), true));
        errno = EINVAL;
        return nullptr;
    }
    uintptr_t handle = 0;
    void* linear = vboard::standin::Current()->StandInMap(offset, uint32_t(length), &handle);
    Append(Entry("mmap", {}, offset, length, uint64_t(prot), linear == nullptr));
    if (linear == nullptr) {
        errno = EPERM;  // as the kernel refuses a range under STRICT_DEVMEM
        return nullptr;
    }
    S().mappings[linear] = {handle, length};
    return linear;
}

int Munmap(void* address, size_t length) {
    std::lock_guard guard(S().lock);
    const auto found = S().mappings.find(address);
    if (found == S().mappings.end() || found->second.length != length) {
        Append(Entry("munmap", {}, 0, length, 0, true));
        return Fail(EINVAL);
    }
    vboard::standin::Current()->StandInUnmap(found->second.handle, address);
    Append(Entry("munmap", {}, 0, length));
    S().mappings.erase(found);
    return 0;
}

int Flock(int fd, int operation) {
    return ::flock(fd, operation);
}

int Ioperm(uint32_t from, uint32_t count) {
    std::lock_guard guard(S().lock);
    Append(Entry("ioperm", {}, from, count));
    if (from + count > 0x10000) {
        return Fail(EINVAL);
    }
    S().grants.push_back({from, count});
    return 0;
}

bool Permitted(uint32_t port, uint32_t width) {
    for (const PortGrant& grant : S().grants) {
        if (port >= grant.from && port + width <= grant.from + grant.count) {
            return true;
        }
    }
    return false;
}

uint32_t In(uint16_t port, uint32_t width) {
    std::lock_guard guard(S().lock);
    uint32_t value = 0xFFFFFFFF;
    const bool permitted = Permitted(port, width);
    if (permitted) {
        vboard::standin::Current()->StandInPortRead(port, &value, width);
    }
    Append(Entry("in", {}, port, width, value, !permitted));
    return value;
}

void Out(uint16_t port, uint32_t value, uint32_t width) {
    std::lock_guard guard(S().lock);
    const bool permitted = Permitted(port, width);
    if (permitted) {
        vboard::standin::Current()->StandInPortWrite(port, value, width, nullptr);
    }
    Append(Entry("out", {}, port, width, value, !permitted));
}

void Smi(uint16_t port, uint8_t value) {
    std::lock_guard guard(S().lock);
    const bool permitted = Permitted(port, 1);
    Append(Entry("smi", {}, port, 1, value, !permitted));
    if (permitted) {
        vboard::standin::Current()->StandInPortWrite(port, value, 1, nullptr);
    }
}

int PinToCurrentCpu() {
    std::lock_guard guard(S().lock);
    Append(Entry("pin"));
    return 0;
}

uint64_t MonotonicMs() {
    return vboard::standin::Current()->StandInTickCount();
}

void SleepMs(uint32_t milliseconds) {
    vboard::standin::Current()->StandInSleep(milliseconds);
}

void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    vboard::standin::Current()->StandInCpuid(leaf, subleaf, regs);
}

void WriteStderr(const char* text) {
    std::fputs(text, stderr);
}

Sys g_sys{
    .open = Open,
    .close = Close,
    .pread = Pread,
    .pwrite = Pwrite,
    .mmap = Mmap,
    .munmap = Munmap,
    .flock = Flock,
    .ioperm = Ioperm,
    .in = In,
    .out = Out,
    .smi = Smi,
    .pinToCurrentCpu = PinToCurrentCpu,
    .monotonicMs = MonotonicMs,
    .sleepMs = SleepMs,
    .cpuid = Cpuid,
    .writeStderr = WriteStderr,
    .root = "",
};

}  // namespace

void SetRoot(const std::string& root) {
    std::lock_guard guard(S().lock);
    S().root = root;
    S().rootRead = true;
    g_sys.root = S().root.c_str();
    S().grants.clear();
}

std::vector<Access> Log() {
    std::lock_guard guard(S().lock);
    return S().log;
}

void ClearLog() {
    std::lock_guard guard(S().lock);
    S().log.clear();
}

std::string Describe(const Access& a) {
    char text[96];
    std::snprintf(text, sizeof text, " 0x%llX len %llu value 0x%llX%s",
                  static_cast<unsigned long long>(a.address),
                  static_cast<unsigned long long>(a.length),
                  static_cast<unsigned long long>(a.value), a.refused ? " REFUSED" : "");
    return a.op + (a.path.empty() ? "" : " " + a.path) + text;
}

}  // namespace linuxhw::test_double

namespace linuxhw {

const Sys& TheSys() {
    {
        std::lock_guard guard(test_double::S().lock);
        test_double::g_sys.root = test_double::Root().c_str();
    }
    return test_double::g_sys;
}

}  // namespace linuxhw
