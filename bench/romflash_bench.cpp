// Check then update of a 16 MB capsule on the virtual board, for an identical image, one with
// 1% of its blocks changed and one changed throughout: the library's CPU time, the erases and
// programs the flash saw, the modelled time on the real chip and the physical memory the
// library allocated (it uses no heap of its own).
#include <benchmark/benchmark.h>

#include <vector>

#include "romflash/romflash.h"
#include "sim/vboard/board.h"
#include "sim/vboard/flash_image.h"

namespace {

std::shared_ptr<vboard::Board> g_board;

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
