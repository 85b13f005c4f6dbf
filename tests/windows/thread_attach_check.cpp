// thread-attach-check: loads boardknobs32.dll beside it as the host does, then starts threads
// (each one calls the library's entry point with the thread-attach reason) and checks that no
// item registered twice. Prints both counts; exit 0 when they agree and are not zero.
#include <cstdio>
#include <string>
#include <thread>

#include "sim/vboard/board.h"
#include "tools/shared_library.h"

int main() {
    std::string error;
    const std::string path = tools::ProgramDirectory() + "boardknobs32.dll";
    if (tools::OpenLibrary(path, &error) == nullptr) {
        std::fprintf(stderr, "thread-attach-check: %s\n", error.c_str());
        return 1;
    }
    const size_t atLoad = vboard::Registrations().size();
    for (int i = 0; i < 3; ++i) {
        std::thread([] {}).join();
    }
    const size_t afterThreads = vboard::Registrations().size();
    std::printf("registered at load: %zu; after three threads: %zu\n", atLoad, afterThreads);
    return atLoad != 0 && atLoad == afterThreads ? 0 : 1;
}
