#include "tools/romflash/romflash_signals.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/host/shared_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#endif

namespace romflash_tool {

namespace {

// Temporary files an interrupt removes; plain characters so that a signal handler can read them.
constexpr int kSlots = 8;
constexpr size_t kPathSize = 1024;
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<bool> ready{false};
    char path[kPathSize];
};
Slot g_slots[kSlots];

std::atomic<bool> g_held{false};
// The first interrupt held: a signal number, or a console event plus 1 (Ctrl-C is event 0).
std::atomic<int> g_received{0};
bool g_terminal = false;  // stderr is a terminal: the warning starts below the progress bar
std::atomic<const char*> g_phase{"The update"};
std::atomic<double> g_leftMicros{-1};  // below 0: unknown
std::atomic<int64_t> g_stampNs{0};     // host clock when g_leftMicros was set
double g_expectedMicros = 0;
double g_startMicros = 0;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetLeft(double micros) {
    g_leftMicros = micros;
    g_stampNs = NowNs();
}

void RemoveTemporaryFiles() {
    for (Slot& slot : g_slots) {
        if (slot.ready.load()) {
#if defined(_WIN32)
            DeleteFileA(slot.path);
#else
            unlink(slot.path);
#endif
        }
    }
}

const char* InterruptName(int code) {
#if defined(_WIN32)
    return code - 1 == int(CTRL_BREAK_EVENT) ? "Ctrl-Break" : "Ctrl-C";
#else
    switch (code) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
#endif
}

// The one warning, composed outside any signal handler.
std::string Warning(int code) {
    const double spent = double(NowNs() - g_stampNs.load()) / 1e3;
    const double left = g_leftMicros.load();
    char timeLeft[64] = "";
    if (left >= 0) {
        std::snprintf(timeLeft, sizeof timeLeft, " (about %.1f s left)",
                      (left > spent ? left - spent : 0) / 1e6);
    }
    return std::string(g_terminal ? "\n" : "") + "romflash-tool: " + InterruptName(code) +
           " held: stopping now could leave the board unbootable. " + g_phase.load() +
           " goes on to its end" + timeLeft + ", then the tool exits by itself.\n";
}

#if defined(_WIN32)

std::atomic<bool> g_warned{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    if (interrupt && g_held.load()) {
        int none = 0;
        g_received.compare_exchange_strong(none, int(event) + 1);
        if (!g_warned.exchange(true)) {
            const std::string text = Warning(int(event) + 1);
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), DWORD(text.size()), &written,
                      nullptr);
        }
        return TRUE;
    }
    // Not held, or a console close, logoff or shutdown, which Windows ends within seconds
    // whatever a handler answers.
    RemoveTemporaryFiles();
    return FALSE;
}

#else

int g_pipe[2] = {-1, -1};  // the handler's byte to the thread that writes the warning
std::thread g_notifier;
constexpr char kQuit = 'q';

void OnSignal(int signal) {
    const int saved = errno;
    if (g_held.load()) {
        int none = 0;
        g_received.compare_exchange_strong(none, signal);
        const char byte = char(signal);
        (void)!write(g_pipe[1], &byte, 1);
    } else {
        RemoveTemporaryFiles();
        std::signal(signal, SIG_DFL);
        std::raise(signal);  // delivered as the handler returns: the usual end by this signal
    }
    errno = saved;
}

void Notify() {
    bool warned = false;
    char byte = 0;
    while (true) {
        const ssize_t n = read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || byte == kQuit) {
            return;
        }
        if (!warned) {
            warned = true;
            const std::string text = Warning(g_received.load());
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
        }
    }
}

#endif

}  // namespace

void InstallInterruptHandling() {
    g_terminal = tools::IsTerminal(stderr);
#if defined(_WIN32)
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe(g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&action.sa_mask, s);
    }
    action.sa_flags = SA_RESTART;
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &action, nullptr);
    }
#endif
}

TemporaryFileGuard::TemporaryFileGuard(const std::string& path) {
    if (path.size() >= kPathSize) {
        return;
    }
    for (int i = 0; i < kSlots; ++i) {
        bool free = false;
        if (g_slots[i].used.compare_exchange_strong(free, true)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].ready = true;
            slot_ = i;
            return;
        }
    }
}

TemporaryFileGuard::~TemporaryFileGuard() {
    if (slot_ >= 0) {
        g_slots[slot_].ready = false;
        g_slots[slot_].used = false;
    }
}

InterruptHold::InterruptHold() {
    SetLeft(-1);
#if !defined(_WIN32)
    if (g_pipe[0] >= 0) {
        g_notifier = std::thread(&Notify);
    }
#endif
    g_held = true;
}

InterruptHold::~InterruptHold() {
    g_held = false;
#if !defined(_WIN32)
    if (g_notifier.joinable()) {
        // A warning asked for before this byte is still written: the pipe keeps the order.
        (void)!write(g_pipe[1], &kQuit, 1);
        g_notifier.join();
    }
#endif
}

void InterruptHold::Expect(const char* phase, double micros, double chipMicrosNow) {
    g_phase = phase;
    g_expectedMicros = micros;
    g_startMicros = chipMicrosNow;
    SetLeft(micros > 0 ? micros : -1);
}

void InterruptHold::ChipDone(double chipMicrosNow) {
    if (g_expectedMicros > 0) {
        const double spent = chipMicrosNow - g_startMicros;
        SetLeft(g_expectedMicros > spent ? g_expectedMicros - spent : 0);
    }
}

std::string InterruptHold::Received() {
    const int code = g_received.load();
    return code == 0 ? std::string() : InterruptName(code);
}

}  // namespace romflash_tool
