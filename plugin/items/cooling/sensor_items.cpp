#include "plugin/items/cooling/sensor_items.h"

#include <array>

#include "platform/acpi.h"
#include "platform/guid.h"
#include "platform/mailbox.h"
#include "platform/sio.h"
#include "plugin/framework/variable_items.h"

namespace {

struct SensorRow {
    uint32_t id;
    uint8_t reg;  // fans: the high byte; the low byte follows
    uint8_t sourceKind;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
};

constexpr SensorRow kSensorTable[] = {
    {.id = sensor::kCpuTemperatureId, .reg = 0x71, .sourceKind = kSensorSourceWindow},
    {.id = sensor::kCpuPackageTemperatureId, .reg = 0x52, .sourceKind = kSensorSourceWindow},
    {.id = sensor::kMotherboardTemperatureId, .reg = 0x10, .sourceKind = kSensorSourceWindow},
    {.id = sensor::kCpuFanId, .reg = 0x3C, .sourceKind = kSensorSourceWindow},
    {.id = sensor::kCpuOptFanId, .reg = 0x3E, .sourceKind = kSensorSourceWindow},
    {.id = sensor::kChassisFan1Id, .reg = 0x3A, .sourceKind = kSensorSourceWindow},
    {.id = sensor::kChassisFan2Id, .reg = 0x40, .sourceKind = kSensorSourceWindow},
    {.id = 0x06020011, .reg = 0x00, .sourceKind = kSensorSourceWindow, .a = 0, .b = 100, .c = 909},
    {.id = 0x06020080,
     .reg = 0x04,
     .sourceKind = kSensorSourceWindow,
     .a = 0,
     .b = 11000,
     .c = 1000},
    {.id = 0x06020081,
     .reg = 0x01,
     .sourceKind = kSensorSourceWindow,
     .a = 0,
     .b = 12000,
     .c = 3000},
    {.id = 0x06020082, .reg = 0x03, .sourceKind = kSensorSourceWindow},
    {.id = 0x06020083, .reg = 0x0A, .sourceKind = kSensorSourceWindow},
};

const SensorRow& FindRow(uint32_t id) {
    for (const SensorRow& row : kSensorTable) {
        if (row.id == id) {
            return row;
        }
    }
    // Every catalogue row has its sensor row; this is only reached by a wrong catalogue.
    static constexpr SensorRow kNone = {};
    return kNone;
}

// "CpuTempMaxLimit" byte 0, in degC.
constexpr Guid kTempLimitGuid = {
    0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
constexpr WideName kCpuTempMaxLimit("CpuTempMaxLimit");
constexpr WideName kHwmDeviceStatus("XeloHwmDeviceStatus");
constexpr int32_t kTenthsPerDegree = 10;
constexpr int32_t kTempUpperMarginTenths = 300;
constexpr int32_t kTempMinimumTenths = 350;  // the CPU row's minimum, with step 1
constexpr uint32_t kLowestUsableLimit = 35;  // below it the value range would be empty

constexpr uint32_t kFanMinimumRpm = 200;
constexpr uint32_t kRpmPerLimitStep = 100;
constexpr uint8_t kHwmDeviceAbsent = 2;

struct FanBytes {
    uint32_t id;
    uint32_t lowLimitOffset;  // "XeloWispSetupData"
    uint32_t statusOffset;    // "XeloHwmDeviceStatus"; 0 for fans always present
};
constexpr FanBytes kFanBytes[] = {
    {.id = sensor::kCpuFanId, .lowLimitOffset = 7, .statusOffset = 0},
    {.id = sensor::kCpuOptFanId, .lowLimitOffset = 7, .statusOffset = 0},
    {.id = sensor::kChassisFan1Id, .lowLimitOffset = 35, .statusOffset = 14},
    {.id = sensor::kChassisFan2Id, .lowLimitOffset = 63, .statusOffset = 22},
};

uint8_t ReadSetupByte(const uint16_t* name, const Guid* guid, uint32_t offset) {
    return uint8_t(GetFirmwareVariable(name, guid, offset, 1).value);
}

// The temperature codes the chip uses for a diode it cannot read.
constexpr uint8_t kTempFaultFirst = 193;
constexpr uint8_t kTempFaultLast = 199;
constexpr int32_t kTempFaultTenths = -3000;

// An absent or dead monitor chip leaves the bus floating: every register reads all ones. A
// temperature (-1.0 degC) or tachometer (65535 rpm) reading of all ones is no real reading, so
// it answers failed. A voltage input at the end of its scale reads all ones on a live chip too
// (an over-voltage); it answers its reading unless every other input of the chip floats as well.
constexpr uint8_t kFloatingByte = 0xFF;
constexpr uint32_t kFloatingRpm = 0xFFFF;

constexpr bool IsFanRow(const SensorRow& row) {
    return ItemKind(row.id) == ITEM_KIND_FAN_SPEED;
}

// The chip's inputs that the window gives without the global lock: the temperatures and the
// voltages. The tachometers share a latch with the firmware's fan control and are read only
// under the lock, which a voltage reading does not take.
constexpr size_t kChipInputCount = [] {
    size_t n = 0;
    for (const SensorRow& row : kSensorTable) {
        n += IsFanRow(row) ? 0 : 1;
    }
    return n;
}();
constexpr auto kChipInputs = [] {
    std::array<uint8_t, kChipInputCount> regs{};
    size_t n = 0;
    for (const SensorRow& row : kSensorTable) {
        if (!IsFanRow(row)) {
            regs[n++] = row.reg;
        }
    }
    return regs;
}();

// Called after `reg` read all ones: the chip is dead when its other inputs read all ones too.
bool MonitorChipFloats(uint8_t reg) {
    std::array<uint8_t, kChipInputCount> others{};
    uint32_t n = 0;
    for (uint8_t r : kChipInputs) {
        if (r != reg) {
            others[n++] = r;
        }
    }
    return HwmWindowAllOnes(others.data(), n);
}

void AnswerNoReading(ItemStatus* status) {
    status->value = 0;
    status->status = ITEM_STATUS_FAILED;
}

// A stopped fan's counter and readings below this are 0 rpm.
constexpr uint32_t kLowestRpm = 165;

// Voltage inputs with the doubled scale (16 mV a count); the others count 8 mV.
constexpr uint8_t kDoubleScaleRegs[] = {0x02, 0x03, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x10};
constexpr uint32_t kMillivoltsPerCount = 8;
constexpr uint32_t kMillivoltsPerCountDouble = 16;

}  // namespace

C_TEMPERATURE_SENSOR_ITEM::C_TEMPERATURE_SENSOR_ITEM(const ItemDescriptor& d)
    : C_ITEM(d), reg(FindRow(d.id).reg), sourceKind(FindRow(d.id).sourceKind) {
    if (d.id != sensor::kCpuTemperatureId) {
        return;
    }
    const uint32_t limit = ReadSetupByte(kCpuTempMaxLimit.text, &kTempLimitGuid, 0);
    // Below 35 degC the count would be zero or negative: the static range stays published.
    if (limit < kLowestUsableLimit) {
        return;
    }
    const int32_t tenths = int32_t(limit) * kTenthsPerDegree;
    descriptor.defaultValue = tenths;
    descriptor.upperLimit = tenths + kTempUpperMarginTenths;
    descriptor.count = tenths - kTempMinimumTenths + 1;
}

void C_TEMPERATURE_SENSOR_ITEM::GetItem(ItemStatus* status) {
    const uint8_t raw = ReadHwmWindow(reg);
    if (raw == kFloatingByte) {
        AnswerNoReading(status);
        return;
    }
    int32_t value = 0;
    if (raw >= kTempFaultFirst && raw <= kTempFaultLast) {
        value = kTempFaultTenths;
    } else {
        value = int32_t(int8_t(raw)) * kTenthsPerDegree;
    }
    status->value = uint32_t(value);
    status->status = ITEM_STATUS_OK;
}

C_FAN_SPEED_SENSOR_ITEM::C_FAN_SPEED_SENSOR_ITEM(const ItemDescriptor& d)
    : C_ITEM(d),
      highReg(FindRow(d.id).reg),
      lowReg(uint8_t(FindRow(d.id).reg + 1)),
      sourceKind(FindRow(d.id).sourceKind) {
    descriptor.minimum = kFanMinimumRpm;
    for (const FanBytes& fan : kFanBytes) {
        if (fan.id != d.id) {
            continue;
        }
        const uint32_t lowLimit =
            ReadSetupByte(variables::kWispSetup.text, &variables::kSetupGuid, fan.lowLimitOffset);
        descriptor.minimum = lowLimit == 0 ? 0 : (lowLimit + 1) * kRpmPerLimitStep;
        if (fan.statusOffset != 0 && ReadSetupByte(kHwmDeviceStatus.text, &variables::kSetupGuid,
                                                   fan.statusOffset) == kHwmDeviceAbsent) {
            descriptor.flags |= ITEM_FLAG_HIDDEN;
        }
    }
}

void C_FAN_SPEED_SENSOR_ITEM::GetItem(ItemStatus* status) {
    GlobalLockGuard lock(kGlobalLockTimeoutMs);
    if (!lock.held()) {
        return;
    }
    uint32_t rpm = uint32_t(ReadHwmWindow(highReg)) << 8;
    rpm |= ReadHwmWindow(lowReg);
    if (rpm == kFloatingRpm) {
        AnswerNoReading(status);
        return;
    }
    if (rpm < kLowestRpm) {
        rpm = 0;
    }
    status->value = rpm;
    status->status = ITEM_STATUS_OK;
}

C_VOLTAGE_SENSOR_ITEM::C_VOLTAGE_SENSOR_ITEM(const ItemDescriptor& d)
    : C_ITEM(d),
      reg(FindRow(d.id).reg),
      sourceKind(FindRow(d.id).sourceKind),
      offsetA(FindRow(d.id).a),
      upperB(FindRow(d.id).b),
      lowerC(FindRow(d.id).c) {}

void C_VOLTAGE_SENSOR_ITEM::GetItem(ItemStatus* status) {
    const uint32_t raw = ReadHwmWindow(reg);
    if (raw == kFloatingByte && MonitorChipFloats(reg)) {
        AnswerNoReading(status);
        return;
    }
    uint32_t perCount = kMillivoltsPerCount;
    for (uint8_t r : kDoubleScaleRegs) {
        if (r == reg) {
            perCount = kMillivoltsPerCountDouble;
        }
    }
    const uint32_t mv = raw * perCount;
    if (lowerC == 0) {  // B and C both 0: no divider (no row has B without C)
        status->value = mv;
    } else {
        // Divider B over C, offset A; rounded to the nearest millivolt.
        const uint32_t scaled = (upperB + lowerC) * mv;
        uint32_t value = scaled / lowerC - offsetA * upperB / lowerC;
        if ((scaled - offsetA * upperB) % lowerC >= lowerC >> 1) {
            value += 1;
        }
        status->value = value;
    }
    status->status = ITEM_STATUS_OK;
}
