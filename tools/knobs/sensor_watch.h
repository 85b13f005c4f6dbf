// knobs watch: the sensor items as a table with their units and limits, refreshed on the
// board's clock.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/vboard/board.h"
#include "tools/host/plugin_host.h"

namespace knobs {

struct WatchOptions {
    uint32_t intervalMs = 1000;
    uint32_t count = 0;    // 0: until interrupted
    bool json = false;     // one document at the end; needs a count
    bool csv = false;      // a header, then one line per refresh
    bool inPlace = false;  // redraw the table over the last one (a terminal)
    bool realPace = true;  // also wait the interval in real time; off: board time only
};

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
};

// What a regulator rail outputs, from the board's model of the controller (not an item): one
// value per power state, empty when the controller does not answer.
struct RailOutput {
    std::string name;
    std::vector<int32_t> millivolts;
};

std::vector<RailOutput> ReadRailOutputs(const vboard::Board& board);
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

// The visible sensor items (temperatures, fan speeds, voltages) in catalogue order.
std::vector<size_t> SensorItems(const PluginHost& host);
std::vector<SensorReading> ReadSensors(const PluginHost& host, const std::vector<size_t>& items);
void AddToSummaries(const std::vector<SensorReading>& readings,
                    std::vector<SensorSummary>& summaries);
// With summaries (a terminal): min, max and average columns beside each reading.
std::string SensorTable(const std::vector<SensorReading>& readings, uint64_t timeMs,
                        const std::vector<SensorSummary>* summaries = nullptr,
                        const std::vector<RailOutput>& rails = {});
std::string SensorCsvHeader(const std::vector<SensorReading>& readings,
                            const std::vector<RailOutput>& rails = {});
std::string SensorCsvLine(const std::vector<SensorReading>& readings, uint64_t timeMs,
                          const std::vector<RailOutput>& rails = {});
nlohmann::ordered_json SensorJson(const std::vector<SensorReading>& readings, uint64_t timeMs,
                                  const std::vector<RailOutput>& rails = {});

// Prints count refreshes (or runs until interrupted); returns the exit code.
int Watch(const PluginHost& host, vboard::Board& board, const WatchOptions& options,
          std::ostream& out);

}  // namespace knobs
