// Plug-in load, cached get and first variable get on the default virtual board. Each figure is
// reported beside the hardware operations it took and their modelled time on a real board; the
// load's operations also chain by chain beside the counts its constructors require.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/load_required.h"

#include "plugin/framework/arena.h"
#include "plugin/framework/chain.h"
#include "plugin/framework/item_records.h"
#include "sim/vboard/board.h"
#include "sim/vboard/pci_config.h"
#include "sim/vboard/smbus_host.h"
#include "tools/host/zymex/zymex.h"

namespace {

using vboard::OpKind;

struct Sample {
    double seconds;
    uint64_t ports;
    uint64_t smis;
    uint64_t maps;
    uint64_t unmaps;
    uint64_t msrs;
    double modelledMicros;
    uint64_t virtualMicros;  // board clock advanced: the waits a real board would spend
};

// Runs `measure` in a fresh child process (fresh board, plug-in not yet loaded) and returns its
// sample; the child's figures are deltas that `measure` takes itself.
Sample InChild(const std::function<Sample(vboard::Board&)>& measure) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        auto board = vboard::Board::Create(vboard::Board::DefaultProfile());
        vboard::Install(board);
        const Sample s = measure(*board);
        (void)!write(fds[1], &s, sizeof s);
        _exit(0);
    }
    close(fds[1]);
    Sample s{};
    (void)!read(fds[0], &s, sizeof s);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return s;
}

struct Snapshot {
    explicit Snapshot(const vboard::Board& b)
        : board(b),
          ports(b.Count(OpKind::PortRead) + b.Count(OpKind::PortWrite)),
          smis(b.Count(OpKind::Smi)),
          maps(b.Count(OpKind::Map)),
          unmaps(b.Count(OpKind::Unmap)),
          msrs(b.Count(OpKind::MsrRead) + b.Count(OpKind::MsrWrite)),
          modelled(b.ModelledMicros()),
          clock(b.NowUs()),
          start(std::chrono::steady_clock::now()) {}
    Sample Since() const {
        const auto end = std::chrono::steady_clock::now();
        return {std::chrono::duration<double>(end - start).count(),
                board.Count(OpKind::PortRead) + board.Count(OpKind::PortWrite) - ports,
                board.Count(OpKind::Smi) - smis,
                board.Count(OpKind::Map) - maps,
                board.Count(OpKind::Unmap) - unmaps,
                board.Count(OpKind::MsrRead) + board.Count(OpKind::MsrWrite) - msrs,
                board.ModelledMicros() - modelled,
                board.NowUs() - clock};
    }
    const vboard::Board& board;
    uint64_t ports, smis, maps, unmaps, msrs;
    double modelled;
    uint64_t clock;
    std::chrono::steady_clock::time_point start;
};

void Report(benchmark::State& state, const Sample& total, int64_t n) {
    state.counters["ports"] = double(total.ports) / double(n);
    state.counters["smis"] = double(total.smis) / double(n);
    state.counters["maps"] = double(total.maps) / double(n);
    state.counters["unmaps"] = double(total.unmaps) / double(n);
    state.counters["msrs"] = double(total.msrs) / double(n);
    state.counters["modelled_us"] = total.modelledMicros / double(n);
    state.counters["virtual_us"] = double(total.virtualMicros) / double(n);
}

void Accumulate(Sample& total, const Sample& s) {
    total.ports += s.ports;
    total.smis += s.smis;
    total.maps += s.maps;
    total.unmaps += s.unmaps;
    total.msrs += s.msrs;
    total.modelledMicros += s.modelledMicros;
    total.virtualMicros += s.virtualMicros;
}

// Loading runs every registration chain, so the whole catalogue's construction is measured.
void BM_PluginLoad(benchmark::State& state) {
    Sample total{};
    for (auto _ : state) {
        const Sample s = InChild([](vboard::Board& board) {
            Snapshot before(board);
            void* handle = dlopen(BOARDKNOBS32_PATH, RTLD_NOW | RTLD_LOCAL);
            benchmark::DoNotOptimize(handle);
            return before.Since();
        });
        state.SetIterationTime(s.seconds);
        Accumulate(total, s);
    }
    Report(state, total, state.iterations());
}
BENCHMARK(BM_PluginLoad)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

StatusCallback FindGet(uint32_t id) {
    for (const auto& r : zymex::Registrations()) {
        ItemDescriptor d;
        reinterpret_cast<DescriptorCallback>(r.describe)(&d);
        if (d.id == id) {
            return reinterpret_cast<StatusCallback>(r.get);
        }
    }
    return nullptr;
}

constexpr uint32_t kFastBoot = 0x10080003;

// Hardware operations of one whole load, chain by chain, beside what the chains' constructors
// require on the default board (load_required.h).
struct ChainSlice {
    loadops::Ops ops;
    double modelledMicros;  // the slice's operations at their modelled cost, plus its waits
};

struct LoadSlices {
    bool loaded;
    std::array<ChainSlice, loadops::kChains> chains;
    ChainSlice total;
};
static_assert(loadops::kChains == kChainCount);

// The trace line that the first link of a chain writes before anything of the chain runs;
// empty for a chain without links. Every chain of the catalogue starts with a public link.
std::string ChainStartLine(uint32_t chain) {
    if (kChains[chain] == nullptr || kChains[chain]->empty()) {
        return {};
    }
    char line[48];
    std::snprintf(line, sizeof line, "to initialize item %08X\r\n",
                  kChains[chain]->front().descriptor.id);
    return line;
}

// The SMBus host's I/O base as the board's PCI configuration of 0:31.4 holds it.
uint16_t SmbusBaseOf(const vboard::Board& board) {
    uint16_t bar = 0;
    board.ReadPhys(vboard::PciConfigAddress({.device = 31, .function = 4}, vboard::kSmbusPciBase),
                   &bar, sizeof bar);
    return bar & vboard::kSmbusPciBaseMask;
}

// Adds one log entry to `ops`; a write of the start bit to the SMBus host's control register
// is one transaction.
void Count(loadops::Ops& ops, const vboard::LogEntry& e, uint16_t smbusBase) {
    switch (e.kind) {
        case OpKind::Smi:
            ++ops.smis;
            break;
        case OpKind::Map:
            ++ops.maps;
            break;
        case OpKind::Unmap:
            ++ops.unmaps;
            break;
        case OpKind::PortRead:
            ++ops.portReads;
            break;
        case OpKind::PortWrite:
            ++ops.portWrites;
            if (e.address == uint64_t(smbusBase + vboard::kSmbHostControl) &&
                (e.value & vboard::kSmbCtlStart) != 0) {
                ++ops.smbus;
            }
            break;
        case OpKind::MsrRead:
            ++ops.msrReads;
            break;
        case OpKind::MsrWrite:
            ++ops.msrWrites;
            break;
        case OpKind::MemoryWrite:
            ++ops.deviceWrites;
            break;
        default:
            // OS calls (ticks, sleeps, debug strings, firmware tables, CPUID and any added
            // later) are not hardware; physical allocations and step callbacks belong to the
            // update library.
            break;
    }
}

// Loads the plug-in in a fresh child and slices the board's log at the trace lines that start
// each chain, matching the n-th debug-string operation with the n-th line.
LoadSlices MeasureLoadSlices() {
    LoadSlices slices{};
    int fds[2];
    if (pipe(fds) != 0) {
        return slices;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        auto board = vboard::Board::Create(vboard::Board::DefaultProfile());
        vboard::Install(board);
        slices.loaded = dlopen(BOARDKNOBS32_PATH, RTLD_NOW | RTLD_LOCAL) != nullptr;
        std::array<std::string, loadops::kChains> starts;
        for (uint32_t c = 0; c < loadops::kChains; ++c) {
            starts[c] = ChainStartLine(c);
        }
        const uint16_t smbusBase = SmbusBaseOf(*board);
        const auto lines = vboard::DebugStrings();
        const auto log = board->Log();
        size_t line = 0;
        uint32_t chain = 0;  // operations before the first chain's line count in chain 1
        uint64_t chainStartUs = log.empty() ? board->NowUs() : log.front().timeUs;
        for (const vboard::LogEntry& e : log) {
            if (e.kind == OpKind::DebugString && line < lines.size()) {
                const std::string& text = lines[line++];
                for (uint32_t next = chain + 1; next < loadops::kChains; ++next) {
                    if (!starts[next].empty() && text == starts[next]) {
                        slices.chains[chain].modelledMicros += double(e.timeUs - chainStartUs);
                        chain = next;
                        chainStartUs = e.timeUs;
                        break;
                    }
                }
            }
            Count(slices.chains[chain].ops, e, smbusBase);
            slices.chains[chain].modelledMicros += vboard::ModelledCostMicros(e.kind);
            Count(slices.total.ops, e, smbusBase);
        }
        slices.chains[chain].modelledMicros += double(board->NowUs() - chainStartUs);
        slices.total.modelledMicros = board->ModelledMicros();
        (void)!write(fds[1], &slices, sizeof slices);
        _exit(0);
    }
    close(fds[1]);
    (void)!read(fds[0], &slices, sizeof slices);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return slices;
}

// One load measured once for every row of BM_LoadHardwareOps.
const LoadSlices& MeasuredLoad() {
    static const LoadSlices slices = MeasureLoadSlices();
    return slices;
}

// "chain 5: SMIs 7/7, maps 14/14, ..." (measured/required); an excess is marked.
std::string Summary(const std::string& what, const loadops::Ops& measured,
                    const loadops::Ops& required) {
    std::string line = what + ":";
    const char* separator = " ";
    for (const loadops::KindField& k : loadops::kKinds) {
        const uint64_t m = measured.*k.field;
        const uint64_t r = required.*k.field;
        line += separator;
        line += std::string(k.label) + " " + std::to_string(m) + "/" + std::to_string(r);
        if (m > r) {
            line += " (+" + std::to_string(m - r) + ")";
        }
        separator = ", ";
    }
    return line;
}

// Row 0 is the whole load, row c chain c. Each row's time is its operations' modelled cost on
// a real board plus the waits they made; the counters are the measured and the required count
// of each kind. Reported, not asserted: a difference shows in the counters and the label.
void BM_LoadHardwareOps(benchmark::State& state) {
    const auto row = uint32_t(state.range(0));
    const LoadSlices& slices = MeasuredLoad();
    if (!slices.loaded) {
        state.SkipWithError("plug-in did not load");
        return;
    }
    const ChainSlice& slice = row == 0 ? slices.total : slices.chains[row - 1];
    loadops::Ops required;
    if (row == 0) {
        for (const loadops::Ops& chain : loadops::kLoadRequired) {
            required = required + chain;
        }
    } else {
        required = loadops::kLoadRequired[row - 1];
    }
    for (auto _ : state) {
        state.SetIterationTime(slice.modelledMicros / 1e6);
    }
    for (const loadops::KindField& k : loadops::kKinds) {
        state.counters[std::string(k.counter) + "_measured"] = double(slice.ops.*k.field);
        state.counters[std::string(k.counter) + "_required"] = double(required.*k.field);
    }
    state.SetLabel(
        Summary(row == 0 ? "load" : "chain " + std::to_string(row), slice.ops, required));
}
BENCHMARK(BM_LoadHardwareOps)
    ->ArgName("chain")
    ->DenseRange(0, loadops::kChains)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1);

// Arena bytes the whole catalogue takes: the chains run in a child process of this program.
void BM_ArenaBytes(benchmark::State& state) {
    uint32_t used = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            vboard::Install(vboard::Board::Create(vboard::Board::DefaultProfile()));
            RunRegistrationChains();
            const uint32_t n = ArenaUsed();
            (void)!write(fds[1], &n, sizeof n);
            _exit(0);
        }
        close(fds[1]);
        (void)!read(fds[0], &used, sizeof used);
        close(fds[0]);
        waitpid(pid, nullptr, 0);
    }
    state.counters["arena_bytes"] = double(used);
    state.counters["arena_size"] = double(kArenaSize);
}
BENCHMARK(BM_ArenaBytes)->Iterations(3);

constexpr uint32_t kAvxOffset = 0x03060F0A;

// The first get of an item after a fresh load, with the hardware operations it took. For
// "Fast Boot" that is one mailbox request; for "AVX Offset" one overclocking-mailbox read of
// command 0x1A, whose waits (at least 12 ms of DelayMs on real hardware) advance the virtual
// clock only.
// Loads the plug-in in a fresh child per iteration and measures `call` there alone.
template <typename Call>
void MeasureFreshCall(benchmark::State& state, Call call) {
    Sample total{};
    for (auto _ : state) {
        const Sample s = InChild([&call](vboard::Board& board) {
            if (dlopen(BOARDKNOBS32_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) {
                return Sample{};
            }
            return call(board);
        });
        state.SetIterationTime(s.seconds);
        Accumulate(total, s);
    }
    Report(state, total, state.iterations());
}

void BM_FirstGet(benchmark::State& state, uint32_t id) {
    MeasureFreshCall(state, [id](vboard::Board& board) {
        StatusCallback get = FindGet(id);
        ItemStatus status = {};
        Snapshot before(board);
        get(&status);
        return before.Since();
    });
}
BENCHMARK_CAPTURE(BM_FirstGet, VariableItem, kFastBoot)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_FirstGet, OcMailboxTransaction, kAvxOffset)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

StatusCallback FindSet(uint32_t id) {
    for (const auto& r : zymex::Registrations()) {
        ItemDescriptor d;
        reinterpret_cast<DescriptorCallback>(r.describe)(&d);
        if (d.id == id) {
            return reinterpret_cast<StatusCallback>(r.set);
        }
    }
    return nullptr;
}

constexpr uint32_t kChassisFan1 = 0x06040051;
constexpr uint32_t kSioFanSource = 0x04060022;

// One fan-speed reading: the global lock around two window reads.
BENCHMARK_CAPTURE(BM_FirstGet, FanSpeed, kChassisFan1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

// "SIO Fan Source" with two headers: Super I/O gate, two software temperatures and two
// controllers' selectors, all bank-selected, under the global lock.
void BM_FanSourceSet(benchmark::State& state) {
    MeasureFreshCall(state, [](vboard::Board& board) {
        StatusCallback set = FindSet(kSioFanSource);
        uint32_t words[] = {1, 45, 2, 50, 0xFFFFFFFF};
        ItemStatus status = {};
        status.dataSize = sizeof words;
        status.data = words;
        Snapshot before(board);
        set(&status);
        return before.Since();
    });
}
BENCHMARK(BM_FanSourceSet)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// Later gets answer from the cache. Runs last: it loads the plug-in into this process.
void BM_CachedGet(benchmark::State& state) {
    static StatusCallback get = [] {
        vboard::Install(vboard::Board::Create(vboard::Board::DefaultProfile()));
        return dlopen(BOARDKNOBS32_PATH, RTLD_NOW | RTLD_LOCAL) != nullptr ? FindGet(kFastBoot)
                                                                           : nullptr;
    }();
    if (get == nullptr) {
        state.SkipWithError("plug-in did not load");
        return;
    }
    ItemStatus status = {};
    get(&status);
    for (auto _ : state) {
        get(&status);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_CachedGet);

}  // namespace

BENCHMARK_MAIN();
