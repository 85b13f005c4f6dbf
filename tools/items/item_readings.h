// Items whose value is a quantity in a unit of its own rather than an index into the
// descriptor's range: the monitoring group's sensors, the package power and its limit. The
// plug-in publishes no units, so the tool keeps them here, in one table.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace knobs {

struct ReadingRow {
    uint32_t id;
    const char* name;  // the item's name in the catalogue, checked against the loaded plug-in
    int32_t exponent;  // the value is a mantissa at this power of ten of the unit
    const char* unit;
    // Voltages: the value of an input at the end of its scale (raw 255 converted), which stands
    // for that much or more; 0 for readings without one.
    int32_t fullScale = 0;
};

std::span<const ReadingRow> ReadingRows();
// The row of an item whose value is a reading, none for index-valued items.
std::optional<ReadingRow> FindReading(uint32_t id);
// The reading is its sensor's full-scale value: the quantity is at least that.
bool AtFullScale(const ReadingRow& row, int32_t value);

}  // namespace knobs
