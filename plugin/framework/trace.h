// The plug-in's trace formatter: a printf-like subset (d u x X c s %%, zero flag, width)
// into a 128-byte line, handed to the debugger output. Trace() itself is in platform/trace_sink.h.
#pragma once
#include <cstdarg>
#include <cstdint>

constexpr uint32_t kTraceLineChars = 127;

// Formats one line into `line` (kTraceLineChars characters plus NUL). Characters that would
// not fit are dropped, so the line is cut rather than overrun. Returns `line`.
const char* FormatTraceLine(char (&line)[kTraceLineChars + 1], const char* format, va_list args);
