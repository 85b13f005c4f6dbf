// Plug-in load, cached get and first variable get on the default virtual board. Each figure is
// reported beside the hardware operations it took and their modelled time on a real board.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <benchmark/benchmark.h>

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

// The first get of a setup item reads its field through the mailbox.
void BM_FirstVariableGet(benchmark::State& state) {
    Sample total{};
    for (auto _ : state) {
        const Sample s = InChild([](vboard::Board& board) {
            if (dlopen(BOARDKNOBS32_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) {
                return Sample{};
            }
            StatusCallback get = FindGet(kFastBoot);
            ItemStatus status = {};
            Snapshot before(board);
            get(&status);
            return before.Since();
        });
        state.SetIterationTime(s.seconds);
        Accumulate(total, s);
    }
    Report(state, total, state.iterations());
}
BENCHMARK(BM_FirstVariableGet)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

constexpr uint32_t kAvxOffset = 0x03060F0A;

// One overclocking-mailbox transaction: a get of "AVX Offset" is one read of command 0x1A. Its
// waits (at least 12 ms of DelayMs on real hardware) advance the virtual clock only.
void BM_OcMailboxTransaction(benchmark::State& state) {
    Sample total{};
    for (auto _ : state) {
        const Sample s = InChild([](vboard::Board& board) {
            if (dlopen(BOARDKNOBS32_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) {
                return Sample{};
            }
            StatusCallback get = FindGet(kAvxOffset);
            ItemStatus status = {};
            Snapshot before(board);
            get(&status);
            return before.Since();
        });
        state.SetIterationTime(s.seconds);
        Accumulate(total, s);
    }
    Report(state, total, state.iterations());
}
BENCHMARK(BM_OcMailboxTransaction)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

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
void BM_FanSpeedGet(benchmark::State& state) {
    Sample total{};
    for (auto _ : state) {
        const Sample s = InChild([](vboard::Board& board) {
            if (dlopen(BOARDKNOBS32_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) {
                return Sample{};
            }
            StatusCallback get = FindGet(kChassisFan1);
            ItemStatus status = {};
            Snapshot before(board);
            get(&status);
            return before.Since();
        });
        state.SetIterationTime(s.seconds);
        Accumulate(total, s);
    }
    Report(state, total, state.iterations());
}
BENCHMARK(BM_FanSpeedGet)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// "SIO Fan Source" with two headers: Super I/O gate, two software temperatures and two
// controllers' selectors, all bank-selected, under the global lock.
void BM_FanSourceSet(benchmark::State& state) {
    Sample total{};
    for (auto _ : state) {
        const Sample s = InChild([](vboard::Board& board) {
            if (dlopen(BOARDKNOBS32_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) {
                return Sample{};
            }
            StatusCallback set = FindSet(kSioFanSource);
            uint32_t words[] = {1, 45, 2, 50, 0xFFFFFFFF};
            ItemStatus status = {};
            status.dataSize = sizeof words;
            status.data = words;
            Snapshot before(board);
            set(&status);
            return before.Since();
        });
        state.SetIterationTime(s.seconds);
        Accumulate(total, s);
    }
    Report(state, total, state.iterations());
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
