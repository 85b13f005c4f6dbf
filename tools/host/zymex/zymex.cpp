// The host library's two exports. The registrations live here, in the one copy of this
// library a process loads, so the plug-in and the program that loaded it see the same list.
#define ZYMEX_API PLATFORM_EXPORT
#include "tools/host/zymex/zymex.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<ZymexRegistration> registrations;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

extern "C" {

uint32_t PLATFORM_STDCALL Register(void* describe, void* get, void* set) {
    using Callback = void (*)(void*);
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.registrations.push_back(ZymexRegistration{reinterpret_cast<Callback>(describe),
                                                reinterpret_cast<Callback>(get),
                                                reinterpret_cast<Callback>(set)});
    return 1;
}

uint32_t PLATFORM_CDECL ZYMEX_Registrations(ZymexRegistration* out, uint32_t capacity) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const size_t copied = std::min<size_t>(capacity, r.registrations.size());
    std::copy_n(r.registrations.begin(), copied, out);
    return uint32_t(r.registrations.size());
}

}  // extern "C"
