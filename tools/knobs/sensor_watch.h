// knobs watch: the sensor items as a table with their units and limits, refreshed on the
// virtual board's clock, or in real time beside a driver library without a board.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/host/board_link.h"
#include "tools/host/plugin_host.h"

namespace knobs {

struct WatchOptions {
    uint32_t intervalMs = 1000;
    std::optional<uint32_t> count;  // none: until interrupted; 0 is refused
    bool json = false;              // one document at the end; needs a count
    bool jsonl = false;             // one JSON object per line and refresh
    bool csv = false;               // a header, then one line per refresh
    bool failOnAlarm = false;       // stop with exit 1 after the first refresh with an alarm
    bool inPlace = false;           // redraw the table over the last one (a terminal)
    bool realPace = true;           // also wait the interval in real time; off: board time only
};

using tools::RailOutput;

struct SensorReading {
    uint32_t id;
    std::string name;
    std::string unit;
    int32_t status;
    int32_t raw;
    std::string text;   // the reading in its unit
    std::string lower;  // limits in the same unit
    std::string upper;
    bool outside;
    bool fullScale = false;  // a voltage input at the end of its scale: that much or more
    // The reading and the limits as numbers in `unit`; no value for a failed reading, no
    // limits for the package power.
    std::optional<double> value;
    std::optional<double> lowerValue;
    std::optional<double> upperValue;
    // A temperature above its upper limit, a fan below its lower one, a voltage outside either.
    // A temperature below its lower limit (an idle processor under 35.0 degC) is none, and so
    // is a failed reading or a hidden fan.
    bool alarm = false;
    // The firmware marks the fan absent ("hidden"): listed, but its reading means nothing.
    bool hidden = false;
};

// The readings of one refresh that are alarms, in order.
std::vector<const SensorReading*> Alarms(const std::vector<SensorReading>& readings);

// The rail's voltage in V; the distinct power-state values joined by "/" when they differ.
std::string RailText(const RailOutput& rail);

// Lowest, highest and mean reading of each sensor over the refreshes so far, in the same unit;
// failed readings are left out.
struct SensorSummary {
    int64_t sum = 0;
    uint32_t samples = 0;
    int32_t lowest = 0;
    int32_t highest = 0;
};

// The sensor items (temperatures, fan speeds, voltages) in catalogue order, hidden fans included,
// and the package power.
std::vector<size_t> SensorItems(const PluginHost& host);
std::vector<SensorReading> ReadSensors(const PluginHost& host, const std::vector<size_t>& items);
void AddToSummaries(const std::vector<SensorReading>& readings,
                    std::vector<SensorSummary>& summaries);
// With summaries (a terminal): min, max and average columns beside each reading. The rails are
// the virtual board's model of the regulators (not items), shown when there is a board.
// boardTime: timeMs is the board's clock; else real time since the watch began.
std::string SensorTable(const std::vector<SensorReading>& readings, uint64_t timeMs, bool boardTime,
                        const std::vector<SensorSummary>* summaries = nullptr,
                        const std::vector<RailOutput>& rails = {});
std::string SensorCsvHeader(const std::vector<SensorReading>& readings,
                            const std::vector<RailOutput>& rails = {});
std::string SensorCsvLine(const std::vector<SensorReading>& readings, uint64_t timeMs,
                          const std::vector<RailOutput>& rails = {});
nlohmann::ordered_json SensorJson(const std::vector<SensorReading>& readings, uint64_t timeMs,
                                  const std::vector<RailOutput>& rails = {});

// "CPU Fan 0 rpm below its lower limit 200 rpm; ..." for the alarms of one refresh.
std::string AlarmText(const std::vector<SensorReading>& readings);

// Prints count refreshes (or runs until interrupted); returns the exit code. With the board's
// link present the refreshes follow the board's clock and show its regulator outputs; absent,
// only the plug-in's sensors, in real time (options.realPace must then be set). The alarm that
// stops a --fail-on-alarm watch is named on err (in the document with --json).
int Watch(const PluginHost& host, const tools::BoardLink& board, const WatchOptions& options,
          std::ostream& out, std::ostream& err);

}  // namespace knobs
