// What the tools need from the operating system to act as the host application or the
// flashing tool: loading a library by path, finding its symbols, the program's own folder,
// and whether a stream is a terminal. Linux: dlopen; Windows: LoadLibrary.
#pragma once
#include <cstdio>
#include <string>

namespace tools {

#if defined(_WIN32)
inline constexpr const char* kLibrarySuffix = ".dll";
#else
inline constexpr const char* kLibrarySuffix = ".so";
#endif

// The library's handle, or null with the loader's reason in *error (and, when `code` is given,
// the system's error number: GetLastError on Windows, 0 elsewhere).
void* OpenLibrary(const std::string& path, std::string* error, unsigned long* code = nullptr);
// The exported symbol, or null.
void* LibrarySymbol(void* library, const char* name);
// The folder of the running program, ending in its separator ("./" when unknown).
std::string ProgramDirectory();
bool IsTerminal(std::FILE* stream);

}  // namespace tools
