// ZYMEX stand-in: the host library's Register, which keeps the plug-in's callback triples in
// order for the host (a tool or a test) to enumerate and call.
#include <cstdint>

#include "platform/callconv.h"
#include "sim/vboard/stand_in_api.h"

extern "C" PLATFORM_EXPORT uint32_t PLATFORM_STDCALL Register(void* describe, void* get,
                                                              void* set) {
    using Callback = void (*)(void*);
    vboard::standin::AddRegistration(vboard::Registration{reinterpret_cast<Callback>(describe),
                                                          reinterpret_cast<Callback>(get),
                                                          reinterpret_cast<Callback>(set)});
    return 1;
}
