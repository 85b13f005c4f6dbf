#include "plugin/framework/arena.h"

namespace {
alignas(16) uint8_t g_arena[kArenaSize];
uint32_t g_arenaCount = 0;  // only the loading thread requests blocks
}  // namespace

void* ArenaRequest(uint32_t n) {
    const uint32_t start = g_arenaCount;
    g_arenaCount = start + n;
    if (g_arenaCount < start || g_arenaCount > kArenaSize) {
        g_arenaCount = kArenaSize + 1;  // a wrapped count must not make later requests succeed
        return nullptr;
    }
    return g_arena + start;
}

uint32_t ArenaUsed() {
    return g_arenaCount;
}
