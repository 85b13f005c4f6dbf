// Voltages the board's own regulators produce: two rails of the CPU regulator controller, three
// rails of the further-rails device (both on the SMBus) and four two-level rails switched by
// chipset pads. Each is also tied to a field of the overclocking settings variable.
#pragma once
#include <cstdint>

#include "plugin/framework/variable_items.h"

namespace vritems {

constexpr uint32_t kCoreVoltageId = 0x03020027;
constexpr uint32_t kGraphicsVoltageId = 0x03020061;
constexpr uint32_t kDramVoltageId = 0x0302001B;
constexpr uint32_t kDramDefaultIndex = 40;

}  // namespace vritems

class C_VRM_VOLTAGE : public C_OCMR_ITEM {
public:
    C_VRM_VOLTAGE(const ItemDescriptor& d, uint32_t size, uint32_t offset, uint8_t modeCommand1,
                  uint8_t modeCommand2, uint8_t valueCommand);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    bool Graphics() const;
    bool Absolute() const;
    static void Fail(ItemStatus* status);
    bool WriteRegister(uint8_t reg, uint8_t value);
    bool ModifyRegister(uint8_t reg, uint8_t clear, uint8_t set);
    bool WriteOffsetRegisters(uint8_t code);
    bool ApplyAbsolute(int32_t index);
    bool ApplyOffset(int32_t index);

    uint8_t _smb_mod_cmd1;
    uint8_t _smb_mod_cmd2;
    uint8_t valueRegister;
    uint32_t dID;
    uint8_t ModeValue1 = 0;
    uint8_t ModeValue2 = 0;
    int32_t baseIndex = 0;
    bool modesRead = false;         // both mode registers answered at load
    uint32_t registersWritten = 0;  // by the set running now, for its failure trace
};

class C_MISC_VOLTAGE : public C_OCMR_ITEM {
public:
    C_MISC_VOLTAGE(const ItemDescriptor& d, uint32_t size, uint32_t offset, uint8_t address8,
                   uint8_t reg);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    uint8_t deviceAddress;  // 8-bit form
    uint8_t registerNumber;
    int32_t baseIndex;
};

class C_GPIO_RAIL_VOLTAGE : public C_OCMR_ITEM {
public:
    C_GPIO_RAIL_VOLTAGE(const ItemDescriptor& d, uint32_t size, uint32_t offset)
        : C_OCMR_ITEM(d, size, offset) {}
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;

private:
    uint32_t Pad() const;
};
