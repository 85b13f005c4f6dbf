// Check then update of a 16 MB capsule on the virtual board, for an identical image, one with
// 1% of its blocks changed and one changed throughout: the library's CPU time, the erases and
// programs the flash saw, the modelled time on the real chip, and the memory the two calls need
// beyond the capsule and the board: the physical blocks the library allocated, the heap that
// grew in this process while they ran, and the stack they used.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "romflash/romflash.h"
#include "sim/vboard/board.h"
#include "sim/vboard/flash_image.h"

// Every operator new of the process (the board's library included) is counted here: live
// bytes and the highest value they reach.
namespace heap {
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

void* Allocate(size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const int64_t now = live += int64_t(malloc_usable_size(p));
    for (int64_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return p;
}
void Free(void* p) {
    if (p != nullptr) {
        live -= int64_t(malloc_usable_size(p));
        std::free(p);
    }
}
}  // namespace heap

void* operator new(size_t n) {
    return heap::Allocate(n);
}
void* operator new[](size_t n) {
    return heap::Allocate(n);
}
void operator delete(void* p) noexcept {
    heap::Free(p);
}
void operator delete[](void* p) noexcept {
    heap::Free(p);
}
void operator delete(void* p, size_t) noexcept {
    heap::Free(p);
}
void operator delete[](void* p, size_t) noexcept {
    heap::Free(p);
}

namespace {

std::shared_ptr<vboard::Board> g_board;

// Runs body on a thread whose stack is painted first; answers the bytes of stack it touched.
size_t StackUsed(void (*body)(void*), void* context) {
    constexpr size_t kStackSize = 8 << 20;
    constexpr uint8_t kPaint = 0xA5;
    std::vector<uint8_t> stack(kStackSize, kPaint);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack.data(), stack.size());
    struct Call {
        void (*body)(void*);
        void* context;
    } call{body, context};
    pthread_t thread;
    pthread_create(
        &thread, &attr,
        [](void* c) -> void* {
            static_cast<Call*>(c)->body(static_cast<Call*>(c)->context);
            return nullptr;
        },
        &call);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // The stack grows down: the lowest byte that changed marks the deepest use.
    const auto deepest =
        std::find_if(stack.begin(), stack.end(), [](uint8_t b) { return b != kPaint; });
    return size_t(stack.end() - deepest);
}

struct Measured {
    std::vector<uint8_t>* capsule;
    uint32_t result;
    int64_t heapGrowth;
};

vboard::Board& TheBoard() {
    // One board for the process: the library keeps its secure-flash buffers across calls.
    if (!g_board) {
        g_board = vboard::Board::Create(vboard::Board::DefaultProfile());
        vboard::Install(g_board);
    }
    return *g_board;
}

void CheckAndUpdate(benchmark::State& state, double changed, const char* version) {
    vboard::Board& board = TheBoard();
    vboard::ImageOptions o;
    o.serial = "board 0001";
    o.version = version;
    o.changedFraction = changed;
    const std::vector<uint8_t> capsule = vboard::WrapCapsule(vboard::BuildFlashImage(o));
    const std::vector<uint8_t> original = vboard::DefaultBoardImage();
    FWXP_caller_id = 0x0100;
    uint64_t erases = 0, programs = 0, allocated = 0;
    double chip = 0;
    for (auto _ : state) {
        state.PauseTiming();
        board.Flash().SetImage(original);
        std::vector<uint8_t> copy = capsule;
        board.ClearLog();
        state.ResumeTiming();
        uint32_t r = FWXP_check_bios_image(copy.data(), 0, 0);
        if (r == FWXP_OK) {
            r = FWXP_update_bios_firmware(copy.data(), 0, 0);
        }
        state.PauseTiming();
        if (r != FWXP_OK) {
            state.SkipWithError("update failed");
        }
        const auto c = board.Flash().Counters();
        erases = c.erases;
        programs = c.programs;
        chip = c.chipMicros / 1e6;
        allocated = 0;
        for (const auto& e : board.Log()) {
            if (e.kind == vboard::OpKind::AllocPhys && e.result == 0) {
                allocated += e.width;
            }
        }
        state.ResumeTiming();
    }
    // One more check and update outside the timing, for the memory figures: the heap's highest
    // growth over what was live before (the board's log of the calls included) and the stack.
    board.Flash().SetImage(original);
    board.ClearLog();
    std::vector<uint8_t> copy = capsule;
    Measured m{&copy, 0, 0};
    const size_t stack = StackUsed(
        [](void* c) {
            auto* m = static_cast<Measured*>(c);
            const int64_t before = heap::live;
            heap::peak = before;
            m->result = FWXP_check_bios_image(m->capsule->data(), 0, 0);
            if (m->result == FWXP_OK) {
                m->result = FWXP_update_bios_firmware(m->capsule->data(), 0, 0);
            }
            m->heapGrowth = heap::peak - before;
        },
        &m);
    if (m.result != FWXP_OK) {
        state.SkipWithError("measured update failed");
    }
    state.counters["heap_peak_bytes"] = double(m.heapGrowth);
    state.counters["stack_bytes"] = double(stack);
    state.counters["log_entries"] = double(board.Log().size());
    state.counters["erases"] = double(erases);
    state.counters["programs"] = double(programs);
    state.counters["chip_s"] = chip;
    state.counters["phys_alloc_bytes"] = double(allocated);
}

void Identical(benchmark::State& s) {
    CheckAndUpdate(s, 0, "18.25");
}
void OnePercent(benchmark::State& s) {
    CheckAndUpdate(s, 0.01, "18.25");
}
void Throughout(benchmark::State& s) {
    CheckAndUpdate(s, 1.0, "18.26");
}

}  // namespace

BENCHMARK(Identical)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(OnePercent)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(Throughout)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
