// hold-mutex NAME MS READY RELEASE: opens or creates the named mutex and takes it, creates the
// file READY once it holds it, and keeps it until the file RELEASE exists or MS milliseconds
// have passed, whichever comes first. Exit 0 when it held it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: hold-mutex NAME MS READY RELEASE\n");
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
    const ULONGLONG end = GetTickCount64() + std::strtoul(argv[2], nullptr, 10);
    while (GetTickCount64() < end && GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES) {
        Sleep(10);
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}
