// The host's view of one registered item: its descriptor with the pointers resolved into
// owned text, and the names a user reads for its kind, flags, status codes and values.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/items/item_block.h"

namespace knobs {

struct ItemInfo {
    uint32_t id = 0;
    std::optional<std::string> name;  // null name: group headers and some meta items
    uint32_t flags = 0;
    int32_t defaultValue = 0;
    uint32_t minimum = 0;
    int32_t step = 0;
    int32_t count = 0;
    // Present when the descriptor has a label table; a null entry is a value not offered.
    std::optional<std::vector<std::optional<std::string>>> options;
    int32_t lowerLimit = 0;
    int32_t upperLimit = 0;
};

// "frequency", "voltage", ... for the kind byte of an identifier; none for unknown kinds.
std::optional<std::string> KindName(uint32_t id);
// "HIDDEN", "READ_ONLY", "BIT27", "INTERNAL"; bits without a name as "0x%08X".
std::vector<std::string> FlagNames(uint32_t flags);
// "ITEM_STATUS_OK", ...; none for numbers the records do not define.
std::optional<std::string> StatusName(int32_t status);
// "ITEM_OPERATION_SAVE", "ITEM_OPERATION_APPLY".
std::vector<std::string> OperationNames(uint32_t operation);
// A get or set answered something the user can rely on.
bool IsSuccessStatus(int32_t status);
bool IsBlockItem(const ItemInfo& item);

// A value as the item's descriptor says to read it.
struct DecodedValue {
    enum class Form { Option, Scaled, Plain };
    Form form = Form::Plain;
    std::string text;                  // what a user reads: label, scaled number or the number
    std::optional<std::string> label;  // Option: the label, none when the value is not offered
    int64_t mantissa = 0;              // Scaled; Plain: the number itself
    int32_t exponent = 0;              // Scaled
    // The physical unit where the tool knows it (readings, entries of the internal voltages);
    // the plug-in's descriptors do not say.
    std::optional<std::string> unit;
    // Readings with a full scale (voltages): none otherwise. True when the value is the end of
    // the input's scale, so the quantity is that much or more.
    std::optional<bool> fullScale;
};
const char* FormName(DecodedValue::Form form);

// Option label for option lists; for readings (tools/items/item_readings.h: sensors, package power
// and its limit) the value in its own unit; minimum + value x step for ranged items; else the
// number.
DecodedValue DecodeValue(const ItemInfo& item, int32_t value);

}  // namespace knobs

namespace knobs {

// What a get or set callback left in the status record.
struct ItemAnswer {
    int32_t status = 0;
    uint32_t value = 0;                          // read by a get, sent by a set
    std::optional<uint32_t> operation;           // set only
    std::optional<std::vector<uint32_t>> words;  // get of a block item: words before 0xFFFFFFFF
    std::optional<Block> block;                  // set of a block item: the block sent
    uint32_t dataSize = 0;                       // block items: dataSize as the item left it
};

}  // namespace knobs
