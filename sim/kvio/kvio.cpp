// KVIO stand-in: the driver library's ten functions, forwarded to the installed board.
#define KVIO_API PLATFORM_EXPORT
#include "platform/kvio.h"

#include "sim/vboard/stand_in_api.h"

namespace {
std::shared_ptr<vboard::BoardImpl> DriverBoard() {
    return vboard::standin::Current();
}
}  // namespace

#include "sim/kvio/driver_functions.inc"
