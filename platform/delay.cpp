#include "platform/delay.h"

#include "platform/os.h"
#include "platform/tick_time.h"

// The elapsed time is taken as an unsigned difference, so a wrap of the 32-bit tick counter
// inside the wait neither ends it early nor makes it endless.
void DelayMs(uint32_t ms) {
    const uint32_t start = GetTickCount();
    while (TicksSince(start) <= ms) {
    }
}
