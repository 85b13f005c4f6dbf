// Hardware-monitor readings through the direct read window: temperatures in 0.1 degC, fan
// speeds in rpm, voltages in mV. The constructors shape the descriptors from the firmware.
#pragma once
#include <cstdint>

#include "plugin/framework/item_base.h"

namespace sensor {
constexpr uint32_t kCpuTemperatureId = 0x06030012;
constexpr uint32_t kCpuPackageTemperatureId = 0x06030015;
constexpr uint32_t kMotherboardTemperatureId = 0x06030020;
constexpr uint32_t kCpuFanId = 0x06040013;
constexpr uint32_t kCpuOptFanId = 0x06040050;
constexpr uint32_t kChassisFan1Id = 0x06040051;
constexpr uint32_t kChassisFan2Id = 0x06040059;
}  // namespace sensor

// Source kind 1: the direct read window.
constexpr uint8_t kSensorSourceWindow = 1;

class C_TEMPERATURE_SENSOR_ITEM : public C_ITEM {
public:
    explicit C_TEMPERATURE_SENSOR_ITEM(const ItemDescriptor& d);
    void GetItem(ItemStatus* status) override;

private:
    uint8_t reg;
    uint8_t sourceKind;
};

class C_FAN_SPEED_SENSOR_ITEM : public C_ITEM {
public:
    explicit C_FAN_SPEED_SENSOR_ITEM(const ItemDescriptor& d);
    // Holds the global lock across the two byte reads, so both come from one count.
    void GetItem(ItemStatus* status) override;

private:
    uint8_t highReg;
    uint8_t lowReg;
    uint8_t sourceKind;
};

class C_VOLTAGE_SENSOR_ITEM : public C_ITEM {
public:
    explicit C_VOLTAGE_SENSOR_ITEM(const ItemDescriptor& d);
    void GetItem(ItemStatus* status) override;

private:
    uint8_t reg;
    uint8_t sourceKind;
    uint32_t offsetA;  // mV
    uint32_t upperB;   // divider resistors
    uint32_t lowerC;
};
