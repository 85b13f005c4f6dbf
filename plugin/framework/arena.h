// The 4 MiB static arena that holds every item object. Blocks are handed out back to back,
// exactly the object's size, and never given back.
#pragma once
#include <cstdint>

constexpr uint32_t kArenaSize = 0x400000;

// A block of n bytes, or null once the arena is exhausted (the count grows even then, so
// every later request fails too).
void* ArenaRequest(uint32_t n);
uint32_t ArenaUsed();
