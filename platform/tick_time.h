// Time measured on the operating system's millisecond tick counter, for waits bounded in
// milliseconds: how long one Sleep lasts depends on the system's timer (on Windows commonly a
// 15.6 ms tick), so a wait counts the time that passed, never the calls it made.
#pragma once
#include <cstdint>

#include "platform/os.h"

// Milliseconds since `start`, an earlier GetTickCount; the unsigned difference stays right
// across the counter's wrap after 49.7 days.
inline uint32_t TicksSince(uint32_t start) {
    return uint32_t(GetTickCount() - start);
}
