// thread-attach-check: loads boardknobs32.dll beside it as the host does, then starts threads
// (each one calls the library's entry point with the thread-attach reason) and checks that no
// item registered twice, and calls the three exports, which answer 0. Prints the counts; exit 0
// when they agree and are not zero and every export answered 0.
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "sim/vboard/board.h"
#include "tools/host/shared_library.h"

int main() {
    std::string error;
    const std::string path = tools::ProgramDirectory() + "boardknobs32.dll";
    void* library = tools::OpenLibrary(path, &error);
    if (library == nullptr) {
        std::fprintf(stderr, "thread-attach-check: %s\n", error.c_str());
        return 1;
    }
    const size_t atLoad = vboard::Registrations().size();
    for (int i = 0; i < 3; ++i) {
        std::thread([] {}).join();
    }
    const size_t afterThreads = vboard::Registrations().size();
    std::printf("registered at load: %zu; after three threads: %zu\n", atLoad, afterThreads);

    // stdcall with four 32-bit arguments: a callee that removed another amount would leave the
    // stack pointer off after each of these many calls.
    using ExportFn = int32_t(__attribute__((stdcall))*)(uint32_t, uint32_t, uint32_t, uint32_t);
    bool exportsAnswerZero = true;
    for (const char* name : {"main", "mainA", "mainW"}) {
        auto fn = reinterpret_cast<ExportFn>(tools::LibrarySymbol(library, name));
        int32_t answer = fn == nullptr ? -1 : 0;
        for (uint32_t i = 0; fn != nullptr && i < 100000 && answer == 0; ++i) {
            answer = fn(i, 1, 2, 3);
        }
        std::printf("%s: %s\n", name, fn == nullptr ? "missing" : answer == 0 ? "0" : "not 0");
        exportsAnswerZero = exportsAnswerZero && answer == 0;
    }
    return atLoad != 0 && atLoad == afterThreads && exportsAnswerZero ? 0 : 1;
}
