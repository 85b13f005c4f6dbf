/*
 * Clamps a decoded index before a regulator get reports it: with count 221, -5 becomes 0 and 300
 * becomes 220, both traced, while 220 passes silently.
 */
#include "plugin/items/tuning/tuning_range.h"

#include "platform/trace_sink.h"

int32_t ReportedIndex(const char* className, uint32_t id, int32_t index, int32_t count,
                      int32_t realValue) {
    if (count <= 0) {
        return index;
    }
    const int32_t reported = index < 0 ? 0 : index >= count ? count - 1 : index;
    if (reported != index) {
        Trace("%s::GetItem item %08X reads %d, outside its range: reports index %d\n", className,
              id, realValue, reported);
    }
    return reported;
}
