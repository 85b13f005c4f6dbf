// knobs watch: the sensor items as a table with their units and limits, refreshed on the
// board's clock.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/vboard/board.h"
#include "tools/plugin_host.h"

namespace knobs {

struct WatchOptions {
    uint32_t intervalMs = 1000;
    uint32_t count = 0;     // 0: until interrupted
    bool json = false;      // one document at the end; needs a count
    bool inPlace = false;   // redraw the table over the last one (a terminal)
    bool realPace = false;  // also wait the interval in real time, for a person watching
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
};

// The visible sensor items (temperatures, fan speeds, voltages) in catalogue order.
std::vector<size_t> SensorItems(const PluginHost& host);
std::vector<SensorReading> ReadSensors(const PluginHost& host, const std::vector<size_t>& items);
std::string SensorTable(const std::vector<SensorReading>& readings, uint64_t timeMs);
nlohmann::ordered_json SensorJson(const std::vector<SensorReading>& readings, uint64_t timeMs);

// Prints count refreshes (or runs until interrupted); returns the exit code.
int Watch(const PluginHost& host, vboard::Board& board, const WatchOptions& options,
          std::ostream& out);

}  // namespace knobs
