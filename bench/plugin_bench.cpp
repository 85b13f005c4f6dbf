// Plug-in load, cached get and first variable get on the default virtual board. Each figure is
// reported beside the hardware operations it took and their modelled time on a real board.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <benchmark/benchmark.h>

#include "plugin/framework/arena.h"
#include "plugin/framework/chain.h"
#include "plugin/framework/item_records.h"
#include "sim/vboard/board.h"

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
    for (const auto& r : vboard::Registrations()) {
        ItemDescriptor d;
        reinterpret_cast<DescriptorCallback>(r.describe)(&d);
        if (d.id == id) {
            return reinterpret_cast<StatusCallback>(r.get);
        }
    }
    return nullptr;
}

constexpr uint32_t kFastBoot = 0x10080003;

// Hardware operations of one whole load, by kind, and those of the power and regulator chains
// (7 and 8) beside the numbers their constructors require on the default board: the four
// package-power constructors read MSRs 0x614, 0x606 and 0x194 each and the processor
// description once (seven fields and two overrides, later answered from the items' caches);
// the three regulator settings read their stored choice; nothing is written, and no SMBus
// transfer is made while loading.
struct LoadCounts {
    double seconds;
    uint64_t smis, maps, ports, msrReads, msrWrites, smbus;
    uint64_t powerSmis, powerMsrReads, powerMsrWrites, powerSmbus, powerMaps;
};
constexpr uint64_t kPowerRequiredSmis = 9 + 3;
constexpr uint64_t kPowerRequiredMsrReads = 4 * 3;

LoadCounts MeasureLoad() {
    LoadCounts c{};
    int fds[2];
    if (pipe(fds) != 0) {
        return c;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        auto board = vboard::Board::Create(vboard::Board::DefaultProfile());
        vboard::Install(board);
        const auto start = std::chrono::steady_clock::now();
        void* handle = dlopen(BOARDKNOBS32_PATH, RTLD_NOW | RTLD_LOCAL);
        c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(handle);
        c.smis = board->Count(OpKind::Smi);
        c.maps = board->Count(OpKind::Map);
        c.ports = board->Count(OpKind::PortRead) + board->Count(OpKind::PortWrite);
        c.msrReads = board->Count(OpKind::MsrRead);
        c.msrWrites = board->Count(OpKind::MsrWrite);
        c.smbus = board->SmbusLog().size();
        // The chains' slice of the log: from the trace that starts chain 7 to the one that
        // starts chain 9, matching the n-th debug-string operation with the n-th line.
        const auto lines = vboard::DebugStrings();
        size_t line = 0;
        bool inside = false;
        uint64_t from = 0;
        uint64_t to = UINT64_MAX;
        for (const vboard::LogEntry& e : board->Log()) {
            if (e.kind == OpKind::DebugString && line < lines.size()) {
                const std::string& text = lines[line++];
                if (text == "to initialize item 0B0600A0\r\n") {
                    inside = true;
                    from = e.timeUs;
                } else if (text == "to initialize item 100600A0\r\n") {
                    inside = false;
                    to = e.timeUs;
                }
            }
            if (inside) {
                c.powerSmis += e.kind == OpKind::Smi;
                c.powerMaps += e.kind == OpKind::Map;
                c.powerMsrReads += e.kind == OpKind::MsrRead;
                c.powerMsrWrites += e.kind == OpKind::MsrWrite;
            }
        }
        for (const auto& t : board->SmbusLog()) {
            c.powerSmbus += t.timeUs >= from && t.timeUs < to;
        }
        (void)!write(fds[1], &c, sizeof c);
        _exit(0);
    }
    close(fds[1]);
    (void)!read(fds[0], &c, sizeof c);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return c;
}

// The whole load with every chain, by kind of operation.
void BM_PluginLoadByKind(benchmark::State& state) {
    LoadCounts c{};
    for (auto _ : state) {
        c = MeasureLoad();
        state.SetIterationTime(c.seconds);
    }
    state.counters["smis"] = double(c.smis);
    state.counters["maps"] = double(c.maps);
    state.counters["ports"] = double(c.ports);
    state.counters["msr_reads"] = double(c.msrReads);
    state.counters["msr_writes"] = double(c.msrWrites);
    state.counters["smbus"] = double(c.smbus);
    state.counters["power_smis"] = double(c.powerSmis);
    state.counters["power_smis_required"] = double(kPowerRequiredSmis);
    state.counters["power_maps"] = double(c.powerMaps);
    state.counters["power_msr_reads"] = double(c.powerMsrReads);
    state.counters["power_msr_reads_required"] = double(kPowerRequiredMsrReads);
    state.counters["power_msr_writes"] = double(c.powerMsrWrites);
    state.counters["power_smbus"] = double(c.powerSmbus);
}
BENCHMARK(BM_PluginLoadByKind)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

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
    for (const auto& r : vboard::Registrations()) {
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
