// hold-mutex NAME MS READY: opens or creates the named mutex, takes it, creates the file READY
// once it holds it, keeps it MS milliseconds and releases it. Exit 0 when it held it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hold-mutex NAME MS READY\n");
        return 2;
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[1]);
    if (mutex == nullptr) {
        std::fprintf(stderr, "hold-mutex: cannot open %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    const DWORD taken = WaitForSingleObject(mutex, 10000);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
        std::fprintf(stderr, "hold-mutex: %s not taken (%lu)\n", argv[1], taken);
        return 1;
    }
    if (FILE* ready = std::fopen(argv[3], "w")) {
        std::fclose(ready);
    }
    Sleep(DWORD(std::strtoul(argv[2], nullptr, 10)));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}
