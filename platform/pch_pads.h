// Chipset GPIO pads: a pad identifier turned into its configuration register in the sideband
// window, and the four pad operations the items use.
#pragma once
#include <cstdint>

// Results of GetPchGpioPadMode.
constexpr uint8_t PAD_MODE_BOTH_ENABLED = 0x00;
constexpr uint8_t PAD_MODE_OUTPUT = 0x01;
constexpr uint8_t PAD_MODE_BOTH_DISABLED = 0x03;
constexpr uint8_t PAD_MODE_INPUT_LOW = 0x10;
constexpr uint8_t PAD_MODE_INPUT_HIGH = 0x11;
constexpr uint8_t PAD_MODE_UNKNOWN = 0xFF;  // no such pad, or its word could not be read

// The physical address of the pad's first configuration word, or 0 for an identifier whose
// group or pad number the group table does not have (nothing is accessed for those).
uint32_t PchGpioPadToMmioAddress(uint32_t pad);

// Output buffer on, input off; the output level is left as it is. False when the pad is
// unknown or its configuration could not be read or written.
bool SetPchGpioPadOutput(uint32_t pad);
// Input buffer on, output off, then the level bit set from `level`. False as above; a failure
// of the first step skips the second.
bool SetPchGpioPadInput(uint32_t pad, uint8_t level);
bool GetPchGpioPadRxState(uint32_t pad);
// The same read, telling whether the pad's word was read at all; `level` is only written then.
bool ReadPchGpioPadRxState(uint32_t pad, bool* level);
uint8_t GetPchGpioPadMode(uint32_t pad);
