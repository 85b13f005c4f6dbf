// The update library writes no trace lines; the platform code's trace calls end here.
#include "platform/trace_sink.h"

void Trace(const char* /*format*/, ...) {}
