// Named fields of the firmware variables whose layout the board knows, so a profile can set
// "CtdpPowerLimit1" instead of patching bytes 12 and 13 of a hex string.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace vboard {

struct VariableField {
    const char* name;
    uint32_t offset;
    uint32_t width;  // bytes, little-endian
};

// The fields of variable `name`; empty when the board knows no layout for it.
std::span<const VariableField> KnownVariableFields(std::string_view name);

}  // namespace vboard
