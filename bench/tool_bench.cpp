// Whole tool commands as a user runs them, each a fresh process on the default board: the
// wall time from start to exit (the benchmark's time), and each run's CPU time (average) and
// peak resident memory (largest) as the system accounts them. Reported, not asserted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The folder of this executable: the tools are built beside it.
std::filesystem::path BinaryFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// What one finished run cost, as the system accounted it.
struct RunCost {
    bool ok = false;
    double cpuSeconds = 0;
    double peakMiB = 0;
};

// Runs the command with its output thrown away; ok is false when it could not start or failed.
RunCost RunOnce(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    RunCost cost;
    if (started != 0) {
        return cost;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return cost;
    }
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    cost.peakMiB = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return cost;
}

void Command(benchmark::State& state, const std::vector<std::string>& tail) {
    std::vector<std::string> argv{(BinaryFolder() / tail.front()).string()};
    argv.insert(argv.end(), tail.begin() + 1, tail.end());
    // romflash-tool keeps its backups and board data here; info writes none, but a run never
    // reaches the user's folder.
    const std::filesystem::path stateDir =
        std::filesystem::temp_directory_path() / ("tool_bench." + std::to_string(getpid()));
    setenv("ROMFLASH_STATE_DIR", stateDir.c_str(), 1);
    unsetenv("VBOARD_PROFILE");
    if (!RunOnce(argv).ok) {  // a warm-up run, and a check that the command works here
        state.SkipWithError("the command failed");
        return;
    }
    double cpu = 0;
    double peak = 0;
    for (auto _ : state) {
        const RunCost cost = RunOnce(argv);
        if (!cost.ok) {
            state.SkipWithError("the command failed");
            break;
        }
        cpu += cost.cpuSeconds;
        peak = std::max(peak, cost.peakMiB);
    }
    state.counters["child_cpu_ms"] = cpu * 1e3 / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["child_peak_MiB"] = peak;
    std::filesystem::remove_all(stateDir);
}

}  // namespace

BENCHMARK_CAPTURE(Command, knobs_get, std::vector<std::string>{"knobs", "get", "0x06030012"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Command, knobs_list, std::vector<std::string>{"knobs", "list"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Command, romflash_tool_info, std::vector<std::string>{"romflash-tool", "info"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
