// Where platform code sends its trace lines. The plug-in formats them and passes them to the
// debugger output; a deliverable without trace output defines Trace as a no-op.
// Arguments are 32-bit integers, or text pointers for %s.
#pragma once

void Trace(const char* format, ...);
