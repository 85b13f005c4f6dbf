// Lighting items: bytes of "SetupLedData" that hold a lighting setting and the RGB switches
// for the working and the soft-off state.
#pragma once
#include "plugin/framework/variable_items.h"

namespace lighting {
inline constexpr WideName kSetupLedData("SetupLedData");
constexpr uint32_t kGlimWdlId = 0x13060056;
constexpr uint32_t kS0SwitchId = 0x13060040;
constexpr uint32_t kS5SwitchId = 0x13060044;
}  // namespace lighting

class C_LED_SETTING_ITEM : public C_VARIABLE_ITEM {
public:
    C_LED_SETTING_ITEM(const ItemDescriptor& d, uint32_t size, uint32_t offset);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    int32_t currentValue;
};

// A switch byte holds the switch and a companion flag of the firmware's:
// 0 = on + flag, 1 = off, 2 = on, 3 = off + flag.
class C_LED_SWITCH_ITEM : public C_VARIABLE_ITEM {
public:
    C_LED_SWITCH_ITEM(const ItemDescriptor& d, uint32_t size, uint32_t offset);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    int32_t storedByte;
    int32_t companionFlag = 0;
    int32_t glimAtLoad = 0;
};
