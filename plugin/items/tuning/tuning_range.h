// What a tuning get reports when the processor or a regulator is in a state outside the range
// the item publishes: the nearest index inside it, so the host's slider and lists stay
// readable, with a trace of what the hardware really holds.
#pragma once
#include <cstdint>

// The index in [0, count) nearest to `index` (`index` itself when count is 0: no range). When
// they differ, traces "%s::GetItem item %08X reads %d, outside its range: reports index %d\n"
// with `realValue`, the hardware's own figure (a ratio, a code, millivolts).
int32_t ReportedIndex(const char* className, uint32_t id, int32_t index, int32_t count,
                      int32_t realValue);
