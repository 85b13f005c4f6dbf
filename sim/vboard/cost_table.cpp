// Modelled real-hardware cost of each kind of stand-in call, in microseconds, so benchmarks can
// show what a run would take on the board beside the CPU time it took here. The waits the code
// makes (Sleep and the clock steps of GetTickCount) are added on top by Board::ModelledMicros.
#include <array>

#include "sim/vboard/board.h"

namespace vboard {
namespace {

struct CostRow {
    OpKind kind;
    const char* name;
    double micros;
};

constexpr std::array<CostRow, size_t(OpKind::Count)> kCostTable{{
    // One IN or OUT through the driver's I/O control call: the user/kernel round trip dominates.
    {OpKind::PortRead, "PortRead", 1.0},
    {OpKind::PortWrite, "PortWrite", 1.0},
    // RDMSR/WRMSR through the driver, pinned to the calling processor.
    {OpKind::MsrRead, "MsrRead", 0.5},
    {OpKind::MsrWrite, "MsrWrite", 0.5},
    // Mapping builds page-table entries for the range and returns a user address (per mapping,
    // the short ranges the product maps are one or two pages); unmapping tears them down.
    {OpKind::Map, "Map", 8.0},
    {OpKind::Unmap, "Unmap", 2.0},
    // A store through a mapping is a plain memory access; its cost is inside the caller's time.
    {OpKind::MemoryWrite, "MemoryWrite", 0.0},
    // The port write that raises a software SMI: every processor enters SMM, the handler runs
    // and all of them resume.
    {OpKind::Smi, "Smi", 20.0},
    // Contiguous allocation below 4 GiB and its release.
    {OpKind::AllocPhys, "AllocPhys", 50.0},
    {OpKind::FreePhys, "FreePhys", 10.0},
    // The flashing tool's progress callback runs in the tool, not on the hardware.
    {OpKind::StepCallback, "StepCallback", 0.0},
    // GetTickCount reads a shared user-mode page.
    {OpKind::TickCount, "TickCount", 0.05},
    // The call itself is cheap; the time slept is counted as a wait.
    {OpKind::Sleep, "Sleep", 0.0},
    // GetSystemFirmwareTable copies the table through a system call.
    {OpKind::FirmwareTable, "FirmwareTable", 5.0},
    // OutputDebugStringA raises an exception that the debugger service catches.
    {OpKind::DebugString, "DebugString", 10.0},
    // CPUID in user mode; it traps to the hypervisor on virtual machines, not here.
    {OpKind::Cpuid, "Cpuid", 0.1},
    // Opening or creating a named mutex looks the name up in the object manager.
    {OpKind::MutexOpen, "MutexOpen", 2.0},
    {OpKind::MutexCreate, "MutexCreate", 2.0},
    // Taking a free mutex and releasing it are short system calls; time spent blocked is
    // counted as a wait.
    {OpKind::MutexWait, "MutexWait", 0.3},
    {OpKind::MutexRelease, "MutexRelease", 0.3},
}};

constexpr bool TableInKindOrder() {
    for (size_t i = 0; i < kCostTable.size(); ++i) {
        if (size_t(kCostTable[i].kind) != i) {
            return false;
        }
    }
    return true;
}
static_assert(TableInKindOrder(), "one row per OpKind, in enum order");

}  // namespace

const char* OpKindName(OpKind kind) {
    return size_t(kind) < kCostTable.size() ? kCostTable[size_t(kind)].name : "Unknown";
}

double ModelledCostMicros(OpKind kind) {
    return size_t(kind) < kCostTable.size() ? kCostTable[size_t(kind)].micros : 0.0;
}

}  // namespace vboard
