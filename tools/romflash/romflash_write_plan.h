// How long an update will keep the flash chip busy, from the flash and the image it writes:
// the blocks it will erase and program, at the times of a 128 Mbit SPI NOR chip. The progress
// shows the time left from it.
#pragma once
#include <cstdint>

#include "tools/romflash/romflash_board_data.h"

namespace romflash_tool {

constexpr double kSectorEraseMicros = 45000.0;  // one 4 KB sector
constexpr double kPageProgramMicros = 400.0;    // one 256-byte page

// Modelled chip time of an update with `flags` that writes `image` over `flash` (both whole
// 16 MB images): every block that differs is erased and programmed, the variable stores of a
// full update are erased whole and their non-blank blocks programmed, the merged SICF store
// whole, the main volume's first block always and its signature at the end.
double ExpectedWriteMicros(ImageView flash, ImageView image, uint32_t flags);

}  // namespace romflash_tool
