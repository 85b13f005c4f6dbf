// Power and platform settings (group 0x0B).
#include "plugin/framework/catalogue.h"

namespace {

constexpr Link kPowerLinks[] = {
    GroupHeader(0x0B, 3),
};

}  // namespace

constinit const Chain kPowerChain = kPowerLinks;
