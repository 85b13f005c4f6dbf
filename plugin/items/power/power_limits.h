// Package power limits in watts over the processor's RAPL registers, and the optimised limit
// that the power-saving mode sets for the processor models of a fixed table.
#pragma once
#include <cstdint>

// The package's TDP in whole watts.
uint16_t GetPackageTdp();
// PL1 and PL2 in whole watts; both 0 when the power unit gives no usable multiplier.
void GetPowerLimits(uint32_t* pl1, uint32_t* pl2);
// Writes both limits, clamped into the processor's range, with their enable bits set. Writes
// nothing, and answers false, when the power unit gives no usable multiplier or the register is
// locked; also false when the processor refused the write.
bool SetPowerLimits(const uint32_t* pl1, const uint32_t* pl2);
// Stores the optimised limit in watts of a processor found in the table; leaves `result`
// untouched for a processor that is not in it.
void GetCtdpOptimizeValue(uint32_t cpuGeneration, uint32_t isRplRefresh, uint32_t performanceCores,
                          uint32_t efficientCores, uint32_t packageTdp, uint32_t* result);
