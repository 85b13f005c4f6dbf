// knobs restore SNAPSHOT: sets back the settings that a `knobs dump --json` of this board
// recorded and that read otherwise now. Without operation bits it only lists them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "tools/host/plugin_host.h"
#include "tools/items/item_block.h"
#include "tools/knobs/knobs_report.h"

namespace knobs {

// Sends one set (an index, or the pairs of a value list) with the command's operation bits
// and describes it as `knobs set` does: the answer and the effect lines.
using SendSet = std::function<Report(size_t index, const std::variant<uint32_t, Block>& value)>;

Report Restore(const PluginHost& host, const std::string& snapshotPath, uint32_t operation,
               const SendSet& send);

}  // namespace knobs
