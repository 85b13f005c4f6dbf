// Settings of the CPU regulator controller: core and graphics load-line calibration and the
// power-phase mode. The firmware variable gives the starting index; sets go straight to the
// controller's registers and never to the variable.
#pragma once
#include <atomic>
#include <cstdint>

#include "plugin/framework/variable_items.h"

namespace vrsettings {

constexpr uint32_t kCoreLoadLineId = 0x0E080020;
constexpr uint32_t kPowerPhaseId = 0x0E080026;
constexpr uint32_t kGraphicsLoadLineId = 0x0E08002A;

}  // namespace vrsettings

class C_VR_SETTING_ITEM : public C_VARIABLE_ITEM {
public:
    C_VR_SETTING_ITEM(const ItemDescriptor& d, uint32_t size, uint32_t offset,
                      const uint16_t* variableName, const Guid* variableGuid, bool oneBased);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    bool SetLoadLine(uint32_t index);
    bool SetPowerPhase(uint32_t index);

    std::atomic<int32_t> currentIndex{0};  // follows successful sets of the host's threads
};
