/*
 * Decides, before the backend is used, whether the machine lets it run and which port ranges it
 * has to leave alone. The checks that can refuse come first and return at once through one helper
 * that fills in the reason; small parsers turn /proc and /sys text into the values they compare.
 * What is found without ending the run gathers as notes in a single answer. The port checks come
 * last and refuse nothing: they collect driver claims in a local list, which reaches the answer
 * only if ports are not to be shared.
 */
#include "tools/linuxhw/gates.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include "romflash/layout.h"
#include "tools/linuxhw/machine_facts.h"

namespace linuxhw {

const char* const kExpectedBoardVendor = romflash::kBoardBrand;
const char* const kExpectedBoardName = romflash::kBoardModel;

// Compared as whole names with the first field of /proc/modules, where the kernel writes
// underscores, so an entry spelled with a hyphen would not match.
const std::vector<std::string> kSuperIoModules = {
    "it87",           "nct6775",     "nct6775_core", "nct6683",          "w83627ehf", "w83627hf",
    "w83627hf_wdt",   "f71882fg",    "f71805f",      "f71808e_wdt",      "sch5627",   "sch5636",
    "sch56xx_common", "smsc47m1",    "smsc47b397",   "pc87360",          "pc87427",   "vt1211",
    "dme1737",        "gpio_f7188x", "it87_wdt",     "nct6775_platform",
};

namespace {

// A bit position in the CapEff mask, not a mask: bit 17 is 0x20000.
constexpr unsigned kCapSysRawio = 17;
constexpr uint16_t kSioIndexPort = 0x2E;
constexpr uint16_t kHwmIndexPort = 0x295;
constexpr uint16_t kHwmWindow = 0xA00;
constexpr uint16_t kHwmWindowSpan = 0x100;
constexpr uint16_t kSmbusSpan = 0x20;

// An unreadable file gives nullopt while an empty one gives an empty string, so each caller
// chooses what a missing file means.
std::optional<std::string> ReadText(const Sys& sys, const std::string& path) {
    const auto bytes = ReadWholeFile(sys, path);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

// Cuts the end only; leading white space stays. strchr also finds its string's terminator, so
// trailing NUL bytes are dropped too.
std::string Trimmed(std::string text) {
    while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) {
        text.pop_back();
    }
    return text;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

GateAnswer Refuse(std::string reason) {
    GateAnswer answer;
    answer.refused = true;
    answer.reason = std::move(reason);
    return answer;
}

// The value of "Key:" in a /proc status text.
std::optional<std::string> StatusField(const std::string& status, const std::string& key) {
    // The key must start the line and be followed by its colon. The value keeps its leading tab,
    // which the callers' sscanf skips.
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

// Returns nullopt when the process has what it needs, otherwise the reason. Root alone is not
// enough: a container's root may show CapEff 00000000a80425fb, whose bit 17 is clear, and is
// refused.
std::optional<std::string> PrivilegeRefusal(const Sys& sys) {
    const auto status = ReadText(sys, "/proc/self/status");
    const auto uid = status ? StatusField(*status, "Uid") : std::nullopt;
    const auto caps = status ? StatusField(*status, "CapEff") : std::nullopt;
    if (!uid || !caps) {
        return std::string("cannot read the process's privilege from /proc/self/status");
    }
    unsigned long real = 0;
    unsigned long effective = 0;
    // The Uid line lists the real id before the effective one; only the second number decides, so
    // a process started by a user but running with effective id 0 passes.
    if (std::sscanf(uid->c_str(), "%lu %lu", &real, &effective) != 2 || effective != 0) {
        return std::string(
            "knobs is not running as root: the Linux backend needs root for "
            "ports, /dev/mem and the msr device (run it with sudo)");
    }
    unsigned long long mask = 0;
    if (std::sscanf(caps->c_str(), "%llx", &mask) != 1 || ((mask >> kCapSysRawio) & 1) == 0) {
        return std::string(
            "the process lacks CAP_SYS_RAWIO, which ioperm, /dev/mem and the msr "
            "device need (run it with sudo outside a container that drops it)");
    }
    return std::nullopt;
}

// The selected mode of the lockdown file, "[none] integrity confidentiality" style.
std::optional<std::string> LockdownMode(const std::string& text) {
    // For "[none] integrity", open is 0 and close is 5, so the 4 characters from index 1 give
    // "none". Without an opening bracket the second find starts at npos and fails as well.
    const size_t open = text.find('[');
    const size_t close = text.find(']', open);
    if (open == std::string::npos || close == std::string::npos) {
        return std::nullopt;
    }
    return text.substr(open + 1, close - open - 1);
}

// Both ends are inclusive, as /proc/ioports prints them.
struct IoportsEntry {
    uint32_t first = 0;
    uint32_t last = 0;
    std::string name;
};

// Names that describe a bus, a device's resource or the firmware's claim, not a driver.
bool IsDriverName(const std::string& name) {
    for (const char* prefix : {"PCI Bus", "PCI conf", "pnp ", "ACPI", "Reserved", "PNP"}) {
        if (name.rfind(prefix, 0) == 0) {
            return false;
        }
    }
    unsigned domain = 0;
    unsigned bus = 0;
    unsigned device = 0;
    unsigned function = 0;
    char end = 0;
    // A bare PCI address such as "0000:00:1f.3" converts exactly four fields and is no driver. Any
    // character after it fills the fifth, making the count 5, so the name counts as a driver's.
    return std::sscanf(name.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &end) != 4;
}

std::vector<IoportsEntry> ParseIoports(const std::string& text) {
    std::vector<IoportsEntry> entries;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        unsigned first = 0;
        unsigned last = 0;
        int used = 0;
        // The leading space skips the indentation of nested entries, so children are listed flat
        // beside their parents. %n is not counted in the result; used stays 0 unless the " : "
        // matched. For "  0295-0296 : it87" it is 14, where the name starts.
        if (std::sscanf(line.c_str(), " %x-%x : %n", &first, &last, &used) == 2 && used > 0) {
            entries.push_back({first, last, Trimmed(line.substr(size_t(used)))});
        }
    }
    return entries;
}

}  // namespace

GateAnswer CheckGates(const Sys& sys, const GateOptions& options) {
    if (const auto refusal = PrivilegeRefusal(sys)) {
        return Refuse(*refusal);
    }
    {
        // Only a probe: the descriptor is closed at once and no register is read.
        const int fd = sys.open(RootPath(sys, "/dev/cpu/0/msr").c_str(), O_RDONLY);
        if (fd < 0) {
            return Refuse(std::string("/dev/cpu/0/msr cannot be opened (") + std::strerror(errno) +
                          "): the MSR driver is not loaded (sudo modprobe msr)");
        }
        sys.close(fd);
    }
    GateAnswer answer;
    // An unreadable file yields a placeholder that fails the comparison like a foreign board's
    // name and shows up in the message.
    const std::string vendor =
        Trimmed(ReadText(sys, "/sys/class/dmi/id/board_vendor").value_or("(unreadable)"));
    const std::string name =
        Trimmed(ReadText(sys, "/sys/class/dmi/id/board_name").value_or("(unreadable)"));
    if (vendor != kExpectedBoardVendor || name != kExpectedBoardName) {
        const std::string found = "this board is \"" + vendor + "\" \"" + name +
                                  "\", the plug-in serves \"" + kExpectedBoardVendor + "\" \"" +
                                  kExpectedBoardName + "\"";
        if (!options.anyBoard) {
            return Refuse(found +
                          " (/sys/class/dmi/id/board_vendor, board_name); --any-board reads "
                          "anyway, sets stay refused");
        }
        answer.otherBoard = true;
        answer.notes.push_back(found + "; --any-board: reading only, every set is refused");
    }
    // If the file cannot be read, this check is passed over. Text without a bracketed mode is
    // refused, with the whole text shown as the mode.
    if (const auto lockdown = ReadText(sys, "/sys/kernel/security/lockdown")) {
        const auto mode = LockdownMode(*lockdown);
        if (!mode || *mode != "none") {
            return Refuse("the kernel is locked down (mode " + mode.value_or(Trimmed(*lockdown)) +
                          ", /sys/kernel/security/lockdown): it refuses ioperm, /dev/mem and MSR "
                          "writes; boot without lockdown (Secure Boot enables it on some "
                          "distributions) to use this backend");
        }
    }

    const MachineFacts facts = ReadMachineFacts(sys);
    struct Contested {
        uint16_t first;
        uint16_t count;
        const char* what;
    };
    std::vector<Contested> contested = {{kHwmIndexPort, 2, "hardware monitor"},
                                        {kHwmWindow, kHwmWindowSpan, "hardware monitor window"}};
    // A base of 0 adds no SMBus range to compare.
    if (facts.smbusBase != 0) {
        contested.push_back({facts.smbusBase, kSmbusSpan, "SMBus host"});
    }
    std::vector<HeldPorts> held;
    const auto ioports = ReadText(sys, "/proc/ioports").value_or("");
    for (const IoportsEntry& entry : ParseIoports(ioports)) {
        if (!IsDriverName(entry.name)) {
            continue;
        }
        for (const Contested& range : contested) {
            // Two inclusive ranges overlap when each starts no later than the other ends. For
            // ports 0x295-0x296, an entry 0x290-0x297 matches and 0x290-0x294 does not.
            if (entry.first <= uint32_t(range.first + range.count - 1) &&
                entry.last >= range.first) {
                // The whole contested range is held even if the driver claims part of it. Nested
                // driver entries can add the same range more than once.
                held.push_back({range.first, range.count, entry.name});
                answer.notes.push_back("the kernel driver " + entry.name + " holds the " +
                                       range.what + " ports " + Hex(range.first) + "-" +
                                       Hex(range.first + range.count - 1) + " (/proc/ioports)");
            }
        }
    }
    const auto modules = ReadText(sys, "/proc/modules").value_or("");
    std::istringstream lines(modules);
    for (std::string line; std::getline(lines, line);) {
        // The name ends at the first space, so "it87_wdt 16384 0" gives "it87_wdt" and is not
        // taken for "it87".
        const std::string module = line.substr(0, line.find(' '));
        for (const std::string& known : kSuperIoModules) {
            if (module == known) {
                held.push_back({kSioIndexPort, 2, module});
                answer.notes.push_back("the Super I/O driver " + module +
                                       " is loaded (/proc/modules) and uses the Super I/O "
                                       "configuration ports " +
                                       Hex(kSioIndexPort) + "-" + Hex(kSioIndexPort + 1));
            }
        }
    }
    if (!held.empty()) {
        // When sharing, answer.held stays empty, but the notes naming each driver remain.
        if (options.sharePorts) {
            answer.notes.push_back(
                "--share-ports: using those ports beside the kernel driver; "
                "no lock is shared with the kernel, so accesses can collide");
        } else {
            answer.held = std::move(held);
            answer.notes.push_back(
                "the items on those ports answer FAILED or are left out "
                "(unload the driver, or --share-ports to use them anyway)");
        }
    }
    return answer;
}

}  // namespace linuxhw
