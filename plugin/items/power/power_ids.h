// Identifiers of the power chain's items that other power items reach.
#pragma once
#include <cstdint>

namespace powerid {

// Overclocking variable bytes 50 and 51, written by the turbo profile.
constexpr uint32_t kTurboProfileByte = 0x0B24FF00;
constexpr uint32_t kTurboProfileInverse = 0x0B24FF16;

// Settings of the power-saving preset.
constexpr uint32_t kSpeedStep = 0x0B070060;
constexpr uint32_t kCStates = 0x0B070061;
constexpr uint32_t kPackageCStateLimit = 0x0B070062;
constexpr uint32_t kPcieNativePowerManagement = 0x0B070063;
constexpr uint32_t kNativeAspm = 0x0B070064;
constexpr uint32_t kDmiLinkAspm = 0x0B070065;
constexpr uint32_t kAspm = 0x0B070066;
constexpr uint32_t kDmiAspm = 0x0B070067;
constexpr uint32_t kDmiGen3Aspm = 0x0B070068;
constexpr uint32_t kPegAspm = 0x0B070069;
constexpr uint32_t kHotPlug1 = 0x0B070070;
constexpr uint32_t kHotPlug2 = 0x0B070071;
constexpr uint32_t kHotPlug3 = 0x0B070072;
constexpr uint32_t kHotPlug4 = 0x0B070073;
constexpr uint32_t kHotPlug5 = 0x0B070074;
constexpr uint32_t kHotPlug6 = 0x0B070075;

// The processor description in the overclocking variables.
constexpr uint32_t kPl2Override = 0x0B24FF84;
constexpr uint32_t kCtdpPowerLimit2 = 0x0B24FF85;
constexpr uint32_t kCpuGeneration = 0x0B24FF86;
constexpr uint32_t kNumberOfSupportedCores = 0x0B24FF87;
constexpr uint32_t kNumberOfSupportedAtomCores = 0x0B24FF88;
constexpr uint32_t kPl1Override = 0x0B24FF89;
constexpr uint32_t kCtdpPowerLimit1 = 0x0B24FF8A;
constexpr uint32_t kPowerSavingMode = 0x0B24FF8B;
constexpr uint32_t kIsRplRefresh = 0x0B24FF8C;

// The package-power items.
constexpr uint32_t kPptCtrl = 0x0B060080;
constexpr uint32_t kPptLimit = 0x0B060081;
constexpr uint32_t kPptValue = 0x0B060082;
constexpr uint32_t kPptPsFlag = 0x0B060083;

}  // namespace powerid
