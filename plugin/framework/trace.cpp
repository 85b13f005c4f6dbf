// One formatter state for the whole plug-in, serialized between threads by a lock, so two
// trace calls never share the line buffer or the conversion state at the same time.
#include "plugin/framework/trace.h"

#include "platform/os.h"
#include "platform/os_lock.h"
#include "platform/trace_sink.h"

namespace {

// Appends characters to a caller's fixed line and stops storing once kTraceLineChars are in, which
// leaves the last array element free for the NUL. The line is not terminated until Finish() runs,
// so each way out of FormatTraceLine has to go through it.
class LineWriter {
public:
    explicit LineWriter(char (&line)[kTraceLineChars + 1]) : line_(line) {}
    void Put(char c) {
        if (length_ < kTraceLineChars) {
            line_[length_++] = c;
        }
    }
    void PutNumber(uint32_t magnitude, uint32_t base, bool negative, uint32_t width, bool zeroPad) {
        // Ten places hold the largest 32-bit value in decimal, 4294967295; a base below 10 could
        // need more.
        char digits[10];
        uint32_t count = 0;
        // The lowest digit comes out first, and testing at the end gives zero its one digit.
        do {
            digits[count++] = "0123456789ABCDEF"[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
        if (negative) {
            Put('-');  // the sign is not counted in the width
        }
        // Padding follows the sign, so -5 under "%03d" becomes "-005", four characters for a width
        // of three.
        for (uint32_t pad = count; pad < width; ++pad) {
            Put(zeroPad ? '0' : ' ');
        }
        while (count > 0) {
            Put(digits[--count]);
        }
    }
    const char* Finish() {
        line_[length_] = '\0';
        return line_;
    }

private:
    char (&line_)[kTraceLineChars + 1];
    uint32_t length_ = 0;
};

OsLock g_traceLock;
char g_traceLine[kTraceLineChars + 1];

}  // namespace

const char* FormatTraceLine(char (&line)[kTraceLineChars + 1], const char* format, va_list args) {
    LineWriter out(line);
    if (format == nullptr) {
        for (const char* p = "Null"; *p != '\0'; ++p) {
            out.Put(*p);
        }
        return out.Finish();
    }
    // Line ends in the format become CR LF. Carriage returns already there are dropped, so "\r\n"
    // does not gain a second one. Text inserted by %s or %c is copied unchanged.
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p == '\n') {
            out.Put('\r');
            out.Put('\n');
            continue;
        }
        if (*p == '\r') {
            continue;
        }
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        bool zeroPad = false;
        uint32_t width = 0;
        ++p;
        // Leading zeros are the flag and the digits after them the width: "%08X" sets zeroPad and
        // a width of 8.
        while (*p == '0') {
            zeroPad = true;
            ++p;
        }
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + uint32_t(*p - '0');
            ++p;
        }
        switch (*p) {
            case '\0':
                return out.Finish();  // a format that ends after '%' ends the line there
            case 'd': {
                const int32_t v = va_arg(args, int32_t);
                // Negating as unsigned keeps the lowest value defined: -2147483648 gives the
                // magnitude 2147483648 without signed overflow.
                const uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
                out.PutNumber(magnitude, 10, v < 0, width, zeroPad);
                break;
            }
            case 'u':
                out.PutNumber(va_arg(args, uint32_t), 10, false, width, zeroPad);
                break;
            case 'x':
            case 'X':
                out.PutNumber(va_arg(args, uint32_t), 16, false, width, zeroPad);
                break;
            case 'c':
                out.Put(char(va_arg(args, uint32_t) & 0xFF));
                break;
            case 's': {
                const char* text = va_arg(args, const char*);
                for (; text != nullptr && *text != '\0'; ++text) {
                    out.Put(*text);
                }
                break;
            }
            case '%':
                out.Put('%');
                break;
            default:
                break;  // unknown conversions are dropped and consume no argument
        }
    }
    return out.Finish();
}

void Trace(const char* format, ...) {
    // Held until the debugger output has read g_traceLine, because the next call overwrites that
    // same buffer.
    OsLockGuard guard(g_traceLock);
    va_list args;
    va_start(args, format);
    FormatTraceLine(g_traceLine, format, args);
    va_end(args);
    OutputDebugStringA(g_traceLine);
}
