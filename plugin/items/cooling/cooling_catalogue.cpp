// Fan control (group 0x04) and monitoring (group 0x06).
#include "plugin/framework/catalogue.h"

namespace {

constexpr Link kFanControlLinks[] = {
    GroupHeader(0x04, 23),
};

constexpr Link kMonitoringLinks[] = {
    GroupHeader(0x06, 3),
};

}  // namespace

constinit const Chain kFanControlChain = kFanControlLinks;
constinit const Chain kMonitoringChain = kMonitoringLinks;
