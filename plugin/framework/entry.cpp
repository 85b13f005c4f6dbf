// The plug-in's entry point and its three exports.
#include <cstdint>

#include "platform/callconv.h"
#include "plugin/framework/chain.h"

constexpr uint32_t kProcessAttach = 1;

// Exports of the Linux build; the Windows build names its exports in a .def file.
#if defined(_WIN32)
#define ENTRY_EXPORT
#else
#define ENTRY_EXPORT PLATFORM_EXPORT
#endif

// Standard shared-library entry: builds and registers every item on process attach, nothing on
// any other reason. Exported on Linux so tests can call it with other reasons; on Windows the
// runtime's DLL start-up calls it.
extern "C" ENTRY_EXPORT int32_t PLATFORM_STDCALL DllMain(void* /*module*/, uint32_t reason,
                                                         void* /*reserved*/) {
    if (reason == kProcessAttach) {
        RunRegistrationChains();
    }
    return 1;
}

// The export named "main" does nothing. C++ cannot name or call a function main with these
// arguments, so the body has its own name and the export is an alias of it; mainA and mainW
// call the body directly (a call through the name "main" could bind to the host's own main).
#if defined(_WIN32)
#define ENTRY_HIDDEN __attribute__((used))
#else
#define ENTRY_HIDDEN __attribute__((visibility("hidden"), used))
#endif
extern "C" ENTRY_HIDDEN int32_t PLATFORM_STDCALL PluginMain(uint32_t, uint32_t, uint32_t,
                                                            uint32_t) noexcept {
    return 0;
}

#if !defined(_WIN32)
extern "C" PLATFORM_EXPORT int32_t PLATFORM_STDCALL ExportedMain(uint32_t, uint32_t, uint32_t,
                                                                 uint32_t) noexcept __asm__("main")
    __attribute__((alias("PluginMain")));

// The host loader runs DllMain on Windows; on Linux the library's constructor does it.
__attribute__((constructor)) static void AttachOnLoad() {
    DllMain(nullptr, kProcessAttach, nullptr);
}
#endif

extern "C" ENTRY_EXPORT int32_t PLATFORM_STDCALL mainA(uint32_t a, uint32_t b, uint32_t c,
                                                       uint32_t d) {
    return PluginMain(a, b, c, d);
}

extern "C" ENTRY_EXPORT int32_t PLATFORM_STDCALL mainW(uint32_t a, uint32_t b, uint32_t c,
                                                       uint32_t d) {
    return PluginMain(a, b, c, d);
}
