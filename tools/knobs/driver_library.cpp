/*
 * Loads the driver library from one folder and checks that it answers. Open builds the full path,
 * loads the library and, outside Windows, also a kernel32 binding found beside it; a failed load
 * ends in a CommandError. Probe then looks up four exports through the stored handle and calls
 * them in turn, stopping at the first that fails and returning the reason as text instead of
 * throwing.
 */
#include "tools/knobs/driver_library.h"

#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "platform/callconv.h"
#include "tools/host/shared_library.h"
#include "tools/items/command_error.h"

namespace knobs {

namespace {

// The driver library's calls the probe makes, as the library exports them.
using GetPortValFn = int32_t(PLATFORM_STDCALL*)(uint32_t port, uint32_t* value, uint32_t width);
using ReadMsrFn = int32_t(PLATFORM_STDCALL*)(uint32_t index, uint64_t* value);
using MapFn = void*(PLATFORM_STDCALL*)(uintptr_t physical, uint32_t length, uintptr_t* handle);
using UnmapFn = int32_t(PLATFORM_STDCALL*)(uintptr_t handle, void* linear);

constexpr uint32_t kPostCodePort = 0x80;
constexpr uint32_t kTimeStampCounter = 0x10;
constexpr uintptr_t kBiosDataArea = 0x400;
constexpr uint32_t kBiosDataAreaSize = 0x100;

// The result is joined to file names by plain concatenation, so it must end in a separator;
// appending an empty path adds one. A relative directory is made absolute against the current
// folder.
std::string Folder(const std::string& directory) {
    if (directory.empty()) {
        return tools::ProgramDirectory();
    }
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::absolute(directory, ignored);
    return (folder / "").make_preferred().string();
}

// Callers need no null check: a library that does not load leaves here as an exception carrying
// the loader's reason.
void* OpenOrFail(const std::string& path, const char* what) {
    std::string reason;
    void* library = tools::OpenLibrary(path, &reason);
    if (library == nullptr) {
        throw CommandError(kExitNotFound,
                           fmt::format("cannot load the {} {}: {}", what, path, reason));
    }
    return library;
}

}  // namespace

DriverLibrary DriverLibrary::Open(const std::string& directory) {
    const std::string folder = Folder(directory);
    DriverLibrary driver;
    driver.path_ = folder + "KVIO" + tools::kLibrarySuffix;
    driver.handle_ = OpenOrFail(driver.path_, "driver library");
#if !defined(_WIN32)
    // Windows has its own kernel32; on Linux the binding that goes with this driver library.
    const std::string kernel32 = folder + "kernel32.so";
    std::error_code ignored;
    if (std::filesystem::exists(kernel32, ignored)) {
        // The handle is dropped because nothing is looked up in the binding; loading it is the
        // whole purpose. A file that exists but does not load still stops the start.
        OpenOrFail(kernel32, "kernel32 binding");
    }
#endif
    return driver;
}

std::optional<std::string> DriverLibrary::Probe() const {
    const auto symbol = [&](const char* name) { return tools::LibrarySymbol(handle_, name); };
    const auto getPort = reinterpret_cast<GetPortValFn>(symbol("GetPortVal"));
    const auto readMsr = reinterpret_cast<ReadMsrFn>(symbol("KVIO_ReadMSR"));
    const auto map = reinterpret_cast<MapFn>(symbol("MapPhysToLin"));
    const auto unmap = reinterpret_cast<UnmapFn>(symbol("UnmapPhysicalMemory"));
    // All four exports are checked before the first is called, so a library that lacks one is
    // reported by name and no null pointer is called.
    for (const auto& [found, name] :
         {std::pair<bool, const char*>{getPort != nullptr, "GetPortVal"},
          {readMsr != nullptr, "KVIO_ReadMSR"},
          {map != nullptr, "MapPhysToLin"},
          {unmap != nullptr, "UnmapPhysicalMemory"}}) {
        if (!found) {
            return fmt::format("it does not export {}", name);
        }
    }
    uint32_t port = 0;
    if (getPort(kPostCodePort, &port, 1) == 0) {
        return fmt::format("GetPortVal of port 0x{:X} failed", kPostCodePort);
    }
    uint64_t msr = 0;
    if (readMsr(kTimeStampCounter, &msr) == 0) {
        return fmt::format("KVIO_ReadMSR of MSR 0x{:X} (the time-stamp counter) failed",
                           kTimeStampCounter);
    }
    uintptr_t mapping = 0;
    void* linear = map(kBiosDataArea, kBiosDataAreaSize, &mapping);
    if (linear == nullptr) {
        return fmt::format("MapPhysToLin of physical 0x{:X} ({} bytes) answered null",
                           kBiosDataArea, kBiosDataAreaSize);
    }
    // The unmap takes both results of the map call: the handle written to mapping and the linear
    // address it returned.
    if (unmap(mapping, linear) == 0) {
        return fmt::format("UnmapPhysicalMemory of the mapping of physical 0x{:X} failed",
                           kBiosDataArea);
    }
    return std::nullopt;
}

}  // namespace knobs
