/*
 * Prints scaled numbers by moving a decimal point through a string of digits, so no floating-point
 * rounding can enter. DescribeRange decodes an item's minimum once, gets its end values from
 * IndexMantissa and passes them to FormatScaled with the minimum's exponent. The step therefore
 * has to be counted in units of that same exponent.
 */
#include "tools/items/scaled_text.h"

#include <fmt/format.h>

#include "plugin/framework/scaled_number.h"

namespace knobs {

int DecimalPlaces(int32_t exponent) {
    return exponent < 0 ? -exponent : 0;
}

std::string FormatScaled(int64_t mantissa, int32_t exponent) {
    const bool negative = mantissa < 0;
    // Magnitude as unsigned so that the most negative mantissa does not overflow.
    const uint64_t magnitude = negative ? 0 - uint64_t(mantissa) : uint64_t(mantissa);
    std::string digits = fmt::format("{}", magnitude);
    if (exponent > 0) {
        // Zero stays "0"; appending zeros would print (0, 2) as "000".
        if (magnitude != 0) {
            digits.append(size_t(exponent), '0');
        }
    } else if (exponent < 0) {
        const size_t places = size_t(-exponent);
        // Pads so that at least one digit stands before the point: (5, -2) becomes "005" and then
        // "0.05".
        if (digits.size() <= places) {
            digits.insert(0, places + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - places, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

std::string FormatScaledWord(uint32_t word) {
    const ScaledNumber number = DecodeScaled(word);
    return FormatScaled(number.mantissa, number.exponent);
}

int64_t IndexMantissa(uint32_t minimum, int32_t step, int64_t index) {
    return int64_t(DecodeScaled(minimum).mantissa) + index * int64_t(step);
}

// With minimum (100000, -2), step 500 and count 161, the last mantissa is 100000 + 160 x 500 =
// 180000, so the text runs from 1000.00 to 1800.00 in steps of 5.00.
std::optional<RangeText> DescribeRange(uint32_t minimum, int32_t step, int32_t count) {
    if (count <= 0) {
        return std::nullopt;
    }
    const int32_t exponent = DecodeScaled(minimum).exponent;
    RangeText range;
    range.first = FormatScaled(IndexMantissa(minimum, step, 0), exponent);
    range.last = FormatScaled(IndexMantissa(minimum, step, count - 1), exponent);
    range.step = FormatScaled(step, exponent);
    range.text = count == 1 ? range.first
                            : fmt::format("{} … {} step {}", range.first, range.last, range.step);
    return range;
}

}  // namespace knobs
