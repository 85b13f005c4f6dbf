// Fan control (group 0x04) and monitoring (group 0x06).
#include "plugin/framework/catalogue.h"
#include "plugin/framework/variable_items.h"
#include "plugin/items/cooling/fan_control_items.h"
#include "plugin/items/cooling/fan_source_items.h"
#include "plugin/items/cooling/sensor_items.h"

namespace {

// The firmware's control byte: 0 automatic, 1 and 2 the two drive modes.
constexpr ItemDescriptor FanModeRow(uint32_t id, const char* name) {
    return {.id = id, .name = name, .step = 1, .count = 3};
}

// A row without a range, for items whose classes work out or check their values themselves. No
// step, count or limits are given here, so a class used with it cannot count on the row to bound
// its input.
constexpr ItemDescriptor SwitchRow(uint32_t id, const char* name) {
    return {.id = id, .name = name, .flags = ITEM_FLAG_BIT27};
}

// The template arguments after the class are size and offset, so "SYS Fan" is one byte at offset
// 28. The offsets 0, 28 and 56 are also the control offsets in kCpuModeBytes, kSysModeBytes and
// kAux1ModeBytes. A value set through these three rows is therefore the control byte that the
// PWM-DC rows below evaluate, and the two places must change together.
constexpr Link kFanControlLinks[] = {
    GroupHeader(0x04, 23),
    Public<C_WISP_SETUP_ITEM, 1u, 0u>(FanModeRow(0x04070010, "CPU Fan")),
    Public<C_WISP_SETUP_ITEM, 1u, 28u>(FanModeRow(0x04070070, "SYS Fan")),
    Public<C_WISP_SETUP_ITEM, 1u, 56u>(FanModeRow(0x04070060, "AUX1 Fan")),
    Public<C_FAN_AUTO_DETECT_ITEM>(SwitchRow(fan::kCpuPwmDcId, "CPU fan PWM-DC")),
    Public<C_FAN_AUTO_DETECT_ITEM>(SwitchRow(fan::kSysPwmDcId, "SYS fan PWM-DC")),
    Public<C_FAN_AUTO_DETECT_ITEM>(SwitchRow(fan::kAux1PwmDcId, "AUX1 fan PWM-DC")),
    Public<C_FAN_EQ_MODE_ITEM>(SwitchRow(fan::kSysLowSpeedId, "SYS Fan Low Speed Control Switch")),
    Public<C_FAN_EQ_MODE_ITEM>(
        SwitchRow(fan::kAux1LowSpeedId, "AUX1 Fan Low Speed Control Switch")),
    Public<C_FAN_SOURCE_ITEM>(SwitchRow(fan::kSioFanSourceId, "SIO Fan Source")),
    Public<C_FAN_MULTI_SOURCE_ITEM>(
        SwitchRow(fan::kMultiSourceSwitchId, "WISP Multi Source Switch")),
    Public<C_STORED_VALUE_ITEM>(SwitchRow(fan::kGpuTemperatureId, "GPU Temperature")),
};

// The numbers that differ between sensor rows. With the fixed step of 1, count is upperLimit -
// lowerLimit + 1: 350 to 1050 gives 701. The minimum repeats the lower limit but is unsigned
// because it holds a scaled number. Values such as 10800 leave bits 31-24 zero and so mean
// themselves, while a negative minimum has to be encoded, as 0x00FFFD85 is for -635.
struct SensorRange {
    int32_t defaultValue;
    uint32_t minimum;
    int32_t count;
    int32_t lowerLimit;
    int32_t upperLimit;
};

// Marks the row read-only and fixes the step at 1. The range is copied without a check, so a count
// that disagrees with the limits would go through unnoticed.
constexpr ItemDescriptor SensorRow(uint32_t id, const char* name, SensorRange r) {
    return {.id = id,
            .name = name,
            .flags = ITEM_FLAG_READ_ONLY,
            .defaultValue = r.defaultValue,
            .minimum = r.minimum,
            .step = 1,
            .count = r.count,
            .lowerLimit = r.lowerLimit,
            .upperLimit = r.upperLimit};
}

// One range for the four fan speed rows; a change here moves all of them. The count is 7200 - 200
// + 1 = 7001.
constexpr SensorRange kFanRange = {
    .defaultValue = 0, .minimum = 200, .count = 7001, .lowerLimit = 200, .upperLimit = 7200};

// The supply rails allow ten percent either side of their nominal value in millivolts: +12V runs
// from 10800 to 13200, +5V from 4500 to 5500 and +3.3V from 2970 to 3630. When a limit changes,
// the minimum and the count have to follow it.
constexpr Link kMonitoringLinks[] = {
    GroupHeader(0x06, 3),
    Public<C_TEMPERATURE_SENSOR_ITEM>(SensorRow(sensor::kCpuTemperatureId, "CPU",
                                                {.defaultValue = 750,
                                                 .minimum = 350,
                                                 .count = 701,
                                                 .lowerLimit = 350,
                                                 .upperLimit = 1050})),
    Public<C_TEMPERATURE_SENSOR_ITEM>(SensorRow(sensor::kCpuPackageTemperatureId, "CPU Package",
                                                {.defaultValue = 1500,
                                                 .minimum = 350,
                                                 .count = 1451,
                                                 .lowerLimit = 350,
                                                 .upperLimit = 1800})),
    Public<C_TEMPERATURE_SENSOR_ITEM>(SensorRow(
        sensor::kMotherboardTemperatureId, "Motherboard",
        {.defaultValue = 600, .minimum = 350, .count = 551, .lowerLimit = 350, .upperLimit = 900})),
    Public<C_FAN_SPEED_SENSOR_ITEM>(SensorRow(sensor::kCpuFanId, "CPU Fan", kFanRange)),
    Public<C_FAN_SPEED_SENSOR_ITEM>(SensorRow(sensor::kCpuOptFanId, "CPU OPT Fan", kFanRange)),
    Public<C_FAN_SPEED_SENSOR_ITEM>(SensorRow(sensor::kChassisFan1Id, "Chassis Fan 1", kFanRange)),
    Public<C_FAN_SPEED_SENSOR_ITEM>(SensorRow(sensor::kChassisFan2Id, "Chassis Fan 2", kFanRange)),
    Public<C_VOLTAGE_SENSOR_ITEM>(SensorRow(
        0x06020011, "CPU Core Voltage",
        {.defaultValue = 0, .minimum = 0, .count = 1701, .lowerLimit = 0, .upperLimit = 1700})),
    Public<C_VOLTAGE_SENSOR_ITEM>(SensorRow(0x06020080, "+12V",
                                            {.defaultValue = 0,
                                             .minimum = 10800,
                                             .count = 2401,
                                             .lowerLimit = 10800,
                                             .upperLimit = 13200})),
    Public<C_VOLTAGE_SENSOR_ITEM>(SensorRow(0x06020081, "+5V",
                                            {.defaultValue = 0,
                                             .minimum = 4500,
                                             .count = 1001,
                                             .lowerLimit = 4500,
                                             .upperLimit = 5500})),
    Public<C_VOLTAGE_SENSOR_ITEM>(SensorRow(0x06020082, "+3.3V",
                                            {.defaultValue = 0,
                                             .minimum = 2970,
                                             .count = 661,
                                             .lowerLimit = 2970,
                                             .upperLimit = 3630})),
    Public<C_VOLTAGE_SENSOR_ITEM>(SensorRow(0x06020083, "DRAM Voltage",
                                            {.defaultValue = 0,
                                             .minimum = 1000,
                                             .count = 1001,
                                             .lowerLimit = 1000,
                                             .upperLimit = 2000})),
};

}  // namespace

// constinit makes the compiler reject a chain that would need code at start-up, so both chains are
// ready before any dynamic initializer runs. Anything added to the rows must stay a constant
// expression.
constinit const Chain kFanControlChain = kFanControlLinks;
constinit const Chain kMonitoringChain = kMonitoringLinks;
