// Text of scaled numbers (mantissa x 10^exponent) exactly as a user reads them, and the
// range of index-valued items. Integer arithmetic only, so 1805.00 never prints as 1804.99.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace knobs {

// Decimal places a scaled number with this exponent is shown with.
int DecimalPlaces(int32_t exponent);

// mantissa x 10^exponent: "1000.00" for (100000, -2), "-635" for (-635, 0), "100" for (1, 2).
std::string FormatScaled(int64_t mantissa, int32_t exponent);

// Text of the descriptor word `minimum`.
std::string FormatScaledWord(uint32_t word);

// Mantissa of value `index` of an item: minimum's mantissa + index x step.
int64_t IndexMantissa(uint32_t minimum, int32_t step, int64_t index);

struct RangeText {
    std::string first;
    std::string last;
    std::string step;
    std::string text;  // "1000.00 … 1800.00 step 5.00"
};

// The values 0 … count-1 of an index-valued item; none when count is not positive.
std::optional<RangeText> DescribeRange(uint32_t minimum, int32_t step, int32_t count);

}  // namespace knobs
