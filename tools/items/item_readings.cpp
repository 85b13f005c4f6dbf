#include "tools/items/item_readings.h"

namespace knobs {
namespace {

// Temperatures answer tenths of a degree, voltages millivolts, fans revolutions per minute,
// the package power tenths of a watt and its limit whole watts. A voltage input counts 8 mV
// (16 mV on the doubled inputs of +3.3 V and DRAM) up to 255, behind its divider: the core's
// 100/909, +12 V's 11000/1000, +5 V's 12000/3000.
constexpr ReadingRow kReadings[] = {
    {0x06030012, "CPU", -1, "°C"},           {0x06030015, "CPU Package", -1, "°C"},
    {0x06030020, "Motherboard", -1, "°C"},   {0x06040013, "CPU Fan", 0, "rpm"},
    {0x06040050, "CPU OPT Fan", 0, "rpm"},   {0x06040051, "Chassis Fan 1", 0, "rpm"},
    {0x06040059, "Chassis Fan 2", 0, "rpm"}, {0x06020011, "CPU Core Voltage", -3, "V", 2264},
    {0x06020080, "+12V", -3, "V", 24480},    {0x06020081, "+5V", -3, "V", 10200},
    {0x06020082, "+3.3V", -3, "V", 4080},    {0x06020083, "DRAM Voltage", -3, "V", 4080},
    {0x0B060082, "PPT Value[W]", -1, "W"},   {0x0B060081, "PPT Limit[W]", 0, "W"},
};

}  // namespace

std::span<const ReadingRow> ReadingRows() {
    return kReadings;
}

std::optional<ReadingRow> FindReading(uint32_t id) {
    for (const ReadingRow& row : kReadings) {
        if (row.id == id) {
            return row;
        }
    }
    return std::nullopt;
}

bool AtFullScale(const ReadingRow& row, int32_t value) {
    return row.fullScale != 0 && value == row.fullScale;
}

}  // namespace knobs
