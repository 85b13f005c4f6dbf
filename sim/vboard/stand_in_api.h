// What the stand-in libraries use from vboard.so: the installed board (the default board is
// installed on first use, so a host that never installs one still works) and the debug-string
// collector.
#pragma once
#include <memory>

#include "sim/vboard/board.h"
#include "sim/vboard/board_impl.h"

namespace vboard::standin {

std::shared_ptr<BoardImpl> Current();
void AppendDebugString(const char* text);

}  // namespace vboard::standin
