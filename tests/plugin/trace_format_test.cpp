// The trace formatter's conversions, padding, line ends and limits.
#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

#include "plugin/framework/trace.h"

namespace {

// The buffer has one char beyond the limit for the terminator, and the result is held in a
// std::string because the buffer ends with this call.
std::string Format(const char* format, ...) {
    char line[kTraceLineChars + 1];
    va_list args;
    va_start(args, format);
    std::string text = FormatTraceLine(line, format, args);
    va_end(args);
    return text;
}

TEST(TraceFormat, Conversions) {
    EXPECT_EQ(Format("%08X", 0xFFFFFFFFu), "FFFFFFFF");
    EXPECT_EQ(Format("%08X", 0u), "00000000");
    EXPECT_EQ(Format("%08X", 0x6030012u), "06030012");
    EXPECT_EQ(Format("%x", 0u), "0");
    EXPECT_EQ(Format("%x", 0xabcu), "ABC");
    EXPECT_EQ(Format("%d", -5), "-5");
    // The width counts digits only: five digits plus the sign give six characters, where printf
    // would give -0042.
    EXPECT_EQ(Format("%05d", -42), "-00042");
    EXPECT_EQ(Format("%4d|", 7), "   7|");
    // The lowest int32_t has no positive counterpart in 32 bits, so plain negation would overflow.
    EXPECT_EQ(Format("%d", int32_t(0x80000000)), "-2147483648");
    EXPECT_EQ(Format("%u", 4294967295u), "4294967295");
    // Only the low byte counts: 0x14B becomes 0x4B, 'K'.
    EXPECT_EQ(Format("%c%c", 'o', 0x14Bu), "oK");
    EXPECT_EQ(Format("[%s]", "text"), "[text]");
    EXPECT_EQ(Format("100%%"), "100%");
    EXPECT_EQ(Format("%q%d", 3), "3") << "an unknown conversion consumes no argument";
    EXPECT_EQ(Format("ends %"), "ends ");
    EXPECT_EQ(Format("%2", 1), "");
}

TEST(TraceFormat, LineEndsAndNullFormat) {
    // A lone \n gains a \r, while an existing \r\n is not doubled.
    EXPECT_EQ(Format("a\nb\r\n"), "a\r\nb\r\n");
    EXPECT_EQ(Format(nullptr), "Null");
}

TEST(TraceFormat, LongLinesAreCutAt127Characters) {
    const std::string longText(300, 'x');
    // The 300 characters fill the line before the \n is reached, so a cut line has no line end.
    const std::string text = Format("%s\n", longText.c_str());
    EXPECT_EQ(text.size(), kTraceLineChars);
    EXPECT_EQ(text, std::string(kTraceLineChars, 'x'));
}

}  // namespace
