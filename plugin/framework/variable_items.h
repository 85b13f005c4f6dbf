// Items whose stored value is one field (1, 2 or 4 bytes) of a firmware variable, and the
// classes that fix the variable so a catalogue row names only size and offset.
#pragma once
#include <cstdint>

#include "platform/guid.h"
#include "plugin/framework/item_base.h"
#include "plugin/framework/wide_name.h"

namespace variables {

// Shared by kSetup and kWispSetup, so the name alone tells those two variables apart; kOcmrGuid is
// shared in the same way.
inline constexpr Guid kSetupGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr Guid kCpuSetupGuid = {
    0xB08F97FF, 0xE6E8, 0x4193, {0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}};
inline constexpr Guid kPchSetupGuid = {
    0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};
inline constexpr Guid kSaSetupGuid = {
    0x72C5E28C, 0x7783, 0x43A1, {0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}};
inline constexpr Guid kOcmrGuid = {
    0xA3A3B874, 0x7636, 0x4182, {0xBA, 0x1E, 0xF5, 0x2C, 0x58, 0x44, 0x94, 0xE3}};
// The GUID that UEFI defines for its own global variables.
inline constexpr Guid kGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// These need static storage, because the templates below bind to them by reference and items keep
// a pointer to the text. The array includes the terminating NUL, so "Setup" takes six 16-bit
// units.
inline constexpr WideName kSetup("Setup");
inline constexpr WideName kWispSetup("XeloWispSetupData");
inline constexpr WideName kCpuSetup("CpuSetup");
inline constexpr WideName kPchSetup("PchSetup");
inline constexpr WideName kSaSetup("SaSetup");
inline constexpr WideName kOcmr("VARSTORE_OCMR_SETTINGS_NAME");
inline constexpr WideName kOcmrAp("VARSTORE_OCMR_SETTINGS_AP_DATA_NAME");

}  // namespace variables

class C_VARIABLE_ITEM : public C_CACHED_ITEM {
public:
    C_VARIABLE_ITEM(const ItemDescriptor& d, const uint16_t* name, const Guid* guid, uint32_t size,
                    uint32_t offset)
        : C_CACHED_ITEM(d), guid(guid), variableName(name), offset(offset), size(size) {}
    void SetItem(ItemStatus* status) override;
    bool ReadValue(uint32_t* result) override;
    // Writes nothing and answers false for a value wider than the field.
    bool WriteValue(uint32_t value) override;
    // True when `value` fits the field's width: the firmware would keep only its low bytes.
    bool Fits(uint32_t value) const;

private:
    const Guid* guid;
    const uint16_t* variableName;
    uint32_t offset;
    uint32_t size;
};

// A C_VARIABLE_ITEM bound to one variable; constructed from (size, offset).
template <const auto& Name, const Guid& VariableGuid>
class C_BOUND_VARIABLE_ITEM : public C_VARIABLE_ITEM {
public:
    // Size comes before offset. Both are uint32_t, so swapped arguments still compile and would
    // address another field.
    C_BOUND_VARIABLE_ITEM(const ItemDescriptor& d, uint32_t size, uint32_t offset)
        : C_VARIABLE_ITEM(d, Name.text, &VariableGuid, size, offset) {}
};

using C_SETUP_ITEM = C_BOUND_VARIABLE_ITEM<variables::kSetup, variables::kSetupGuid>;
using C_WISP_SETUP_ITEM = C_BOUND_VARIABLE_ITEM<variables::kWispSetup, variables::kSetupGuid>;
using C_CPU_SETUP_ITEM = C_BOUND_VARIABLE_ITEM<variables::kCpuSetup, variables::kCpuSetupGuid>;
using C_PCH_SETUP_ITEM = C_BOUND_VARIABLE_ITEM<variables::kPchSetup, variables::kPchSetupGuid>;
using C_SA_SETUP_ITEM = C_BOUND_VARIABLE_ITEM<variables::kSaSetup, variables::kSaSetupGuid>;
using C_OCMR_ITEM = C_BOUND_VARIABLE_ITEM<variables::kOcmr, variables::kOcmrGuid>;
using C_OCMR_AP_ITEM = C_BOUND_VARIABLE_ITEM<variables::kOcmrAp, variables::kOcmrGuid>;

// The base-clock item: reports success without reading or changing anything.
class C_OCMR_ITEM_BCLK : public C_OCMR_ITEM {
public:
    // The size and offset still go to the base class, so ReadValue and WriteValue, if called
    // directly, reach the variable; GetItem and SetItem do not use them. GetItem sets only the
    // status and leaves the caller's value as it was.
    C_OCMR_ITEM_BCLK(const ItemDescriptor& d, uint32_t size, uint32_t offset);
    void GetItem(ItemStatus* status) override;
    void SetItem(ItemStatus* status) override;
};
