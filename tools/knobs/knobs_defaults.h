// knobs defaults: the settings whose value differs from the default their item publishes.
// It reads only; nothing is sent.
#pragma once
#include "tools/host/plugin_host.h"
#include "tools/knobs/knobs_report.h"

namespace knobs {

Report Defaults(const PluginHost& host);

}  // namespace knobs
