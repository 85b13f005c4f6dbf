// Fan-control items over the firmware's fan bytes, the chassis headers' mode pins and the
// low-speed control of the Super I/O.
#pragma once
#include <cstdint>

#include "plugin/framework/item_base.h"

namespace fan {
constexpr uint32_t kCpuPwmDcId = 0x04060018;
constexpr uint32_t kSysPwmDcId = 0x04070078;
constexpr uint32_t kAux1PwmDcId = 0x04070068;
constexpr uint32_t kSysLowSpeedId = 0x040D007D;
constexpr uint32_t kAux1LowSpeedId = 0x040D006D;
}  // namespace fan

// 1 or 2. A byte not asked for counts as 0. A control byte the firmware does not define
// (above 2) is reported as mode 2, the value the auto-detect item gives for anything unknown.
// `read`, when given, is cleared when a byte asked for did not reach the firmware.
uint32_t GetFanModeFromNVRAM(uint32_t featuresOffset, bool readFeatures, uint32_t setupOffset,
                             bool readSetup, bool* read = nullptr);

class C_FAN_AUTO_DETECT_ITEM : public C_ITEM {
public:
    explicit C_FAN_AUTO_DETECT_ITEM(const ItemDescriptor& d) : C_ITEM(d) {}
    void GetItem(ItemStatus* status) override;
};

class C_FAN_EQ_MODE_ITEM : public C_ITEM {
public:
    explicit C_FAN_EQ_MODE_ITEM(const ItemDescriptor& d) : C_ITEM(d) {}
    void GetItem(ItemStatus* status) override;
    // Block bytes: switch (1 on, 0 off), then the drive mode while off (0 DC, 1 PWM).
    void SetItem(ItemStatus* status) override;
};
