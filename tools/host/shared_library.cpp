#include "tools/host/shared_library.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace tools {

#if defined(_WIN32)

void* OpenLibrary(const std::string& path, std::string* error, unsigned long* code) {
    // The library's own load-time imports are looked for in its own folder first (a driver
    // library beside the DLLs it ships with); a module of the same name that is already loaded
    // still satisfies them. That search needs the full path.
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    HMODULE module = n > 0 && n < sizeof full
                         ? LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                         : LoadLibraryA(path.c_str());
    if (module == nullptr) {
        const DWORD failure = GetLastError();
        *error = path + ": cannot load (Windows error " + std::to_string(failure) + ")";
        if (code != nullptr) {
            *code = failure;
        }
    }
    return reinterpret_cast<void*>(module);
}

void* LibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string ProgramDirectory() {
    char self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string path = n > 0 && n < sizeof self ? std::string(self, n) : std::string();
    const size_t end = path.find_last_of("\\/");
    return end == std::string::npos ? std::string(".\\") : path.substr(0, end + 1);
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

#else

void* OpenLibrary(const std::string& path, std::string* error, unsigned long* code) {
    if (code != nullptr) {
        *code = 0;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() names the file and the reason, including a missing load-time import.
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : path + ": unknown error";
    }
    return handle;
}

void* LibrarySymbol(void* library, const char* name) {
    return dlsym(library, name);
}

std::string ProgramDirectory() {
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
    const size_t end = path.rfind('/');
    return end == std::string::npos ? std::string("./") : path.substr(0, end + 1);
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

#endif

}  // namespace tools
