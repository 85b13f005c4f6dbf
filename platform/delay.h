// The plug-in's millisecond wait: a busy loop on the operating system's tick counter.
#pragma once
#include <cstdint>

// Waits until more than `ms` milliseconds have passed on the tick counter. It never sleeps.
void DelayMs(uint32_t ms);
