// The Linux backend's seam table for tests: ports, PCI configuration files, /dev/mem, the msr
// device of CPU 0 and the ACPI table files are a virtual board's; every other path is a file of
// a fake root folder (DMI names, /proc/iomem, /proc/ioports, /proc/modules, the lockdown file,
// /run/lock); a file at its dev/cpu/0/msr stands for the board's msr device node. Nothing
// outside that folder is opened. Every access is logged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace linuxhw::test_double {

struct Access {
    std::string op;        // open, pread, pwrite, mmap, munmap, ioperm, in, out, smi, pin, flock
    std::string path;      // below the root, for the file operations
    uint64_t address = 0;  // file offset, physical address or port
    uint64_t length = 0;   // bytes, or the access width
    uint64_t value = 0;    // value written or read; mmap: the protection
    bool refused = false;  // the machine would have refused or faulted (an in/out without ioperm)
};

// The root folder the double stands for "/" (also LINUXHW_DOUBLE_ROOT at first use).
void SetRoot(const std::string& root);
std::vector<Access> Log();
void ClearLog();
std::string Describe(const Access& access);

}  // namespace linuxhw::test_double
