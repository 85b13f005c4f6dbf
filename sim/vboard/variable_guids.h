// Vendor GUIDs of the firmware's setup variables on this board.
#pragma once

namespace vboard::variable_guids {

constexpr char kSetupGuid[] = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
constexpr char kCpuSetupGuid[] = "B08F97FF-E6E8-4193-A997-5E9E9B0ADB32";
constexpr char kPchSetupGuid[] = "4570B7F1-ADE8-4943-8DC3-406472842384";
constexpr char kSaSetupGuid[] = "72C5E28C-7783-43A1-8767-FAD73FCCAFA4";
constexpr char kOcmrGuid[] = "A3A3B874-7636-4182-BA1E-F52C584494E3";
constexpr char kGlobalVariableGuid[] = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";  // EFI global
constexpr char kTempLimitGuid[] = "4034591C-48EA-4CDC-864F-E7CB61CFD0F2";

}  // namespace vboard::variable_guids
