/*
 * Samples the plug-in's sensors and writes them as a table, CSV or JSON, once or at an interval.
 * Watch picks the catalogue indices once, then for each refresh moves time on, reads every picked
 * item, hands the readings to one formatter and may stop at an alarm. Readings and summaries are
 * matched by position, and CSV columns follow the same order, so the picked items must stay the
 * same for the whole run. The raw integers stay beside the formatted text, because limits and
 * averages are worked out on them.
 */
#include "tools/knobs/sensor_watch.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "tools/items/command_error.h"
#include "tools/items/item_readings.h"

namespace knobs {

namespace {

constexpr uint32_t kKindVoltage = 0x02;
constexpr uint32_t kKindTemperature = 0x03;
constexpr uint32_t kKindFanSpeed = 0x04;
constexpr uint32_t kFlagHidden = 0x40000000;
constexpr int32_t kStatusOk = 1;
// Accepted as an answer for the package power only; for the other sensors this status makes the
// reading absent.
constexpr int32_t kStatusDefault = 33;
// "PPT Value[W]": the package power draw in tenths of a watt, the average since the reading
// before on the board's clock. Shown beside the sensors.
constexpr uint32_t kPptValueId = 0x0B060082;

// A sensor whose get failed (no chip answering, the lock not taken) has no reading.
constexpr const char* kAbsent = "absent";

// The kind is bits 16 to 23 of the id. For kPptValueId, 0x0B060082, that gives 0x06, which is none
// of the sensor kinds, so the package power needs its own branch wherever a kind selects the unit.
uint32_t KindOf(uint32_t id) {
    return id >> 16 & 0xFF;
}

// Temperatures in 0.1 degC, voltages in mV, fans in rpm.
std::string InUnit(uint32_t kind, int32_t value) {
    // One decimal for tenths of a degree and three for millivolts keep every digit of the raw
    // value: 425 gives "42.5" and 12096 gives "12.096".
    switch (kind) {
        case kKindTemperature:
            return fmt::format("{:.1f}", value / 10.0);
        case kKindVoltage:
            return fmt::format("{:.3f}", value / 1000.0);
        default:
            return std::to_string(value);
    }
}

// The same figure as a number in the unit.
double InUnitNumber(uint32_t kind, int32_t value) {
    switch (kind) {
        case kKindTemperature:
            return value / 10.0;
        case kKindVoltage:
            return value / 1000.0;
        default:
            return double(value);
    }
}

// Only the harmful side counts: too hot for a temperature, too slow for a fan, either side for a
// voltage. A value equal to its limit is no alarm.
bool IsAlarm(uint32_t kind, int32_t value, const ItemInfo& item) {
    switch (kind) {
        case kKindTemperature:
            return value > item.upperLimit;
        case kKindFanSpeed:
            return value < item.lowerLimit;
        case kKindVoltage:
            return value < item.lowerLimit || value > item.upperLimit;
        default:
            return false;
    }
}

const char* UnitOf(uint32_t kind) {
    switch (kind) {
        case kKindTemperature:
            return "°C";
        case kKindVoltage:
            return "V";
        default:
            return "rpm";
    }
}

}  // namespace

// Answers indices into the host's catalogue, in catalogue order, which becomes the order of table
// rows, CSV columns and JSON entries.
std::vector<size_t> SensorItems(const PluginHost& host) {
    std::vector<size_t> items;
    const auto& catalogue = host.Catalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const uint32_t kind = KindOf(catalogue[i].id);
        const bool sensorKind =
            kind == kKindVoltage || kind == kKindTemperature || kind == kKindFanSpeed;
        // Sensors are the read-only items of the monitoring group; a fan the firmware marks
        // absent is hidden and still listed.
        if ((sensorKind && catalogue[i].id >> 24 == 0x06 &&
             ((catalogue[i].flags & kFlagHidden) == 0 || kind == kKindFanSpeed)) ||
            catalogue[i].id == kPptValueId) {
            items.push_back(i);
        }
    }
    return items;
}

// Asks the plug-in once per item, in the order given. A failed get still yields an entry, so the
// result always has one reading per index and positions stay comparable between refreshes.
std::vector<SensorReading> ReadSensors(const PluginHost& host, const std::vector<size_t>& items) {
    std::vector<SensorReading> readings;
    for (size_t index : items) {
        const ItemInfo& item = host.Catalogue()[index];
        const uint32_t kind = KindOf(item.id);
        const ItemAnswer answer = host.Get(index);
        // The package power carries its own scale and leaves lowerValue and upperValue unset;
        // HasLimits relies on that to drop its alarm column, and JSON shows both limits as null.
        if (item.id == kPptValueId) {
            SensorReading r;
            r.id = item.id;
            r.name = item.name.value_or("-");
            r.unit = "W";
            r.status = answer.status;
            r.raw = int32_t(answer.value);
            const bool ok = answer.status == kStatusOk || answer.status == kStatusDefault;
            r.text = ok ? fmt::format("{:.1f}", r.raw / 10.0) : kAbsent;
            if (ok) {
                r.value = r.raw / 10.0;
            }
            r.lower = "-";
            r.upper = "-";
            r.outside = false;
            readings.push_back(std::move(r));
            continue;
        }
        SensorReading r;
        r.id = item.id;
        r.name = item.name.value_or("-");
        r.unit = UnitOf(kind);
        r.status = answer.status;
        r.raw = int32_t(answer.value);
        const bool ok = answer.status == kStatusOk;
        r.text = ok ? InUnit(kind, r.raw) : kAbsent;
        r.lower = InUnit(kind, item.lowerLimit);
        r.upper = InUnit(kind, item.upperLimit);
        // Wider than the alarm, as both limits count for every kind. With limits 100 and 800, a
        // temperature of 50 (5.0 degC) is outside but raises no alarm, since IsAlarm looks only at
        // a temperature's upper limit.
        r.outside = ok && (r.raw < item.lowerLimit || r.raw > item.upperLimit);
        r.hidden = (item.flags & kFlagHidden) != 0;
        if (ok) {
            r.value = InUnitNumber(kind, r.raw);
        }
        r.lowerValue = InUnitNumber(kind, item.lowerLimit);
        r.upperValue = InUnitNumber(kind, item.upperLimit);
        // A hidden fan never alarms: the firmware marks it absent, so a speed below the lower
        // limit is to be expected.
        r.alarm = ok && !r.hidden && IsAlarm(kind, r.raw, item);
        const auto row = FindReading(item.id);
        // The row is tested before it is dereferenced, because an item may have no entry in the
        // readings table; such an item is never at full scale.
        r.fullScale = ok && row && AtFullScale(*row, r.raw);
        readings.push_back(std::move(r));
    }
    return readings;
}

// The pointers refer into `readings`, so use them only while that vector lives and is not resized.
std::vector<const SensorReading*> Alarms(const std::vector<SensorReading>& readings) {
    std::vector<const SensorReading*> alarms;
    for (const SensorReading& r : readings) {
        if (r.alarm) {
            alarms.push_back(&r);
        }
    }
    return alarms;
}

// Joins the differing voltages of a rail's power states in first-seen order: 1200, 1200, 900 gives
// "1.200/0.900". A rail without values reads as absent.
std::string RailText(const RailOutput& rail) {
    std::vector<int32_t> distinct;
    for (int32_t mv : rail.millivolts) {
        if (std::find(distinct.begin(), distinct.end(), mv) == distinct.end()) {
            distinct.push_back(mv);
        }
    }
    std::string text;
    for (int32_t mv : distinct) {
        text += (text.empty() ? "" : "/") + InUnit(kKindVoltage, mv);
    }
    return text.empty() ? kAbsent : text;
}

namespace {

// The text is the marker of a missing reading, so any code that builds a SensorReading must put
// kAbsent there when the get failed. The raw value cannot serve, as it is filled in either way.
bool Answered(const SensorReading& r) {
    return r.text != kAbsent;
}

// Summary figures share the reading's unit: tenths of a watt for the package power.
std::string SummaryText(const SensorReading& r, int64_t value) {
    // Without this branch the power would fall to InUnit's default and print raw tenths, 653
    // instead of 65.3.
    if (r.id == kPptValueId) {
        return fmt::format("{:.1f}", double(value) / 10.0);
    }
    return InUnit(KindOf(r.id), int32_t(value));
}

// A CSV field, quoted when it holds a comma or a quote.
std::string CsvField(const std::string& name) {
    // A quote inside a quoted field is doubled, so Fan "A" becomes "Fan ""A""". Names without a
    // comma or quote pass unchanged.
    if (name.find_first_of(",\"") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : name) {
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        return quoted + "\"";
    }
    return name;
}

// The package power has no limits and so no alarm.
bool HasLimits(const SensorReading& r) {
    return r.lowerValue.has_value();
}

// The sensor's name with its unit as a CSV column header, then its alarm column's.
std::string ColumnNames(const SensorReading& r) {
    // The alarm column depends on HasLimits, the same test SensorCsvLine makes; change both
    // together or the columns shift against their headers.
    std::string names = CsvField(r.name + " [" + r.unit + "]" + (r.hidden ? " (hidden)" : ""));
    return HasLimits(r) ? names + "," + CsvField(r.name + " alarm") : names;
}

nlohmann::ordered_json NumberOrNull(const std::optional<double>& number) {
    return number ? nlohmann::ordered_json(*number) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void AddToSummaries(const std::vector<SensorReading>& readings,
                    std::vector<SensorSummary>& summaries) {
    // The first call creates empty summaries; later calls with the same number of readings keep
    // what was gathered.
    summaries.resize(readings.size());
    for (size_t i = 0; i < readings.size(); ++i) {
        // An absent reading is left out entirely, so its leftover raw value affects neither the
        // extremes nor the average.
        if (!Answered(readings[i])) {
            continue;
        }
        SensorSummary& s = summaries[i];
        const int32_t v = readings[i].raw;
        // The first sample sets both extremes. Comparing it with the initial value instead could
        // leave a figure that was never measured.
        s.lowest = s.samples == 0 ? v : std::min(s.lowest, v);
        s.highest = s.samples == 0 ? v : std::max(s.highest, v);
        s.sum += v;
        ++s.samples;
    }
}

// Pass null for `summaries` to leave out the min, max and average columns. The text ends in a
// newline, which Watch needs for counting the lines to redraw.
std::string SensorTable(const std::vector<SensorReading>& readings, uint64_t timeMs, bool boardTime,
                        const std::vector<SensorSummary>* summaries,
                        const std::vector<RailOutput>& rails) {
    std::string text = fmt::format("{} {}.{:03} s\n", boardTime ? "board time" : "time",
                                   timeMs / 1000, timeMs % 1000);
    text += fmt::format("{:<18} {:>10} {:<4} {:>10} {:>10}", "sensor", "reading", "unit", "low",
                        "high");
    text += summaries ? fmt::format(" {:>10} {:>10} {:>10}\n", "min", "max", "average") : "\n";
    for (size_t i = 0; i < readings.size(); ++i) {
        const SensorReading& r = readings[i];
        // The sign before the text says that the true value may be higher, as the reading stands
        // at the top of its range.
        text += fmt::format("{:<18} {:>10} {:<4} {:>10} {:>10}", r.name,
                            r.fullScale ? "≥ " + r.text : r.text, r.unit, r.lower, r.upper);
        // A sensor that has not answered yet has no samples; it gets dashes, which also avoids a
        // division by zero below.
        if (summaries && i < summaries->size() && (*summaries)[i].samples != 0) {
            const SensorSummary& s = (*summaries)[i];
            // Rounds to the nearest integer, halves away from zero, because integer division alone
            // cuts toward zero. A sum of 7 over 2 samples gives (7 + 1) / 2 = 4, and -7 gives (-7
            // - 1) / 2 = -4.
            const int64_t mean =
                (s.sum + (s.sum >= 0 ? 1 : -1) * int64_t(s.samples / 2)) / int64_t(s.samples);
            text += fmt::format(" {:>10} {:>10} {:>10}", SummaryText(r, s.lowest),
                                SummaryText(r, s.highest), SummaryText(r, mean));
        } else if (summaries) {
            text += fmt::format(" {:>10} {:>10} {:>10}", "-", "-", "-");
        }
        text += r.alarm ? "  !" : "";
        text += r.fullScale ? "  (full scale)" : "";
        text += r.hidden ? "  (hidden: the firmware marks the fan absent)\n" : "\n";
    }
    if (!rails.empty()) {
        text += "regulator outputs (the board's model of the controllers)\n";
    }
    for (const RailOutput& rail : rails) {
        text += fmt::format("{:<18} {:>10} V\n", rail.name, RailText(rail));
    }
    return text;
}

// Column order is time, host time, sensors with their alarms, then rails. SensorCsvLine writes its
// fields in this same order.
std::string SensorCsvHeader(const std::vector<SensorReading>& readings,
                            const std::vector<RailOutput>& rails) {
    std::string line = "board_time_ms,host_time";
    for (const SensorReading& r : readings) {
        line += "," + ColumnNames(r);
    }
    for (const RailOutput& rail : rails) {
        line += "," + rail.name + " output [V]";
    }
    return line + "\n";
}

// An absent reading is an empty field, and so is its alarm field; an alarm is 1, else 0.
// A rail whose power states differ shows the first state's (the full-power) value.
std::string SensorCsvLine(const std::vector<SensorReading>& readings, uint64_t timeMs,
                          const std::vector<RailOutput>& rails) {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char stamp[32];
    // The host stamp is UTC, hence gmtime and the Z. It takes 20 characters and the terminator,
    // well within the buffer.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    std::string line = fmt::format("{},{}", timeMs, stamp);
    for (const SensorReading& r : readings) {
        line += "," + (Answered(r) ? r.text : std::string());
        // A sensor with limits always writes its alarm field, even when empty, so each line keeps
        // the header's number of columns.
        if (HasLimits(r)) {
            line += Answered(r) ? (r.alarm ? ",1" : ",0") : ",";
        }
    }
    for (const RailOutput& rail : rails) {
        line += "," + (rail.millivolts.empty() ? std::string()
                                               : InUnit(kKindVoltage, rail.millivolts[0]));
    }
    return line + "\n";
}

nlohmann::ordered_json SensorJson(const std::vector<SensorReading>& readings, uint64_t timeMs,
                                  const std::vector<RailOutput>& rails) {
    nlohmann::ordered_json sensors = nlohmann::ordered_json::array();
    for (const SensorReading& r : readings) {
        // For an absent sensor "reading" is null while "value" still holds the raw number, so a
        // consumer should go by "reading" or "status".
        sensors.push_back({{"id", fmt::format("0x{:08X}", r.id)},
                           {"name", r.name},
                           {"status", r.status},
                           {"value", r.raw},
                           {"reading", NumberOrNull(r.value)},
                           {"unit", r.unit},
                           {"lowerLimit", NumberOrNull(r.lowerValue)},
                           {"upperLimit", NumberOrNull(r.upperValue)},
                           {"outside", r.outside},
                           {"alarm", r.alarm},
                           {"hidden", r.hidden},
                           {"fullScale", r.fullScale}});
    }
    nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
    for (const RailOutput& rail : rails) {
        outputs.push_back(
            {{"name", rail.name}, {"millivolts", rail.millivolts}, {"source", "regulator model"}});
    }
    return {{"timeMs", timeMs}, {"sensors", sensors}, {"regulatorOutputs", outputs}};
}

std::string AlarmText(const std::vector<SensorReading>& readings) {
    std::string text;
    for (const SensorReading* r : Alarms(readings)) {
        // Finds which limit was crossed, since the alarm flag does not say. Fans alarm only below
        // theirs; for the other kinds the value is compared with the lower limit. A fan at 300
        // with a lower limit of 600 gives "300 rpm below its lower limit 600 rpm".
        const bool low = KindOf(r->id) == kKindFanSpeed ||
                         (r->value && r->lowerValue && *r->value < *r->lowerValue);
        text += fmt::format("{}{} {} {} {} its {} limit {} {}", text.empty() ? "" : "; ", r->name,
                            r->text, r->unit, low ? "below" : "above", low ? "lower" : "upper",
                            low ? r->lower : r->upper, r->unit);
    }
    return text;
}

namespace {

void CheckWatchOptions(const WatchOptions& options) {
    // An unset count does not equal 0, so an endless watch passes this test.
    if (options.count == 0u) {
        throw CommandError(kExitUsage,
                           "watch --count takes 1 or more refreshes (without --count it runs "
                           "until interrupted)");
    }
    if (int(options.json) + int(options.jsonl) + int(options.csv) > 1) {
        throw CommandError(kExitUsage, "watch takes one of --json, --jsonl and --csv");
    }
    if (options.json && !options.count) {
        throw CommandError(kExitUsage,
                           "watch --json needs --count: it writes one document (--jsonl writes "
                           "one line per refresh)");
    }
}

}  // namespace

// Returns kExitOk after the last refresh, or kExitItemFailed at the first alarm when failOnAlarm
// is set. Options that clash throw CommandError before any sensor is read.
int Watch(const PluginHost& host, const tools::BoardLink& board, const WatchOptions& options,
          std::ostream& out, std::ostream& err) {
    CheckWatchOptions(options);
    const std::vector<size_t> items = SensorItems(host);
    nlohmann::ordered_json refreshes = nlohmann::ordered_json::array();
    std::vector<SensorSummary> summaries;
    size_t lastLines = 0;
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t n = 0; !options.count || n < *options.count; ++n) {
        // The first refresh samples at once; the wait comes between refreshes, so a count of 3
        // waits twice.
        if (n != 0) {
            // Board time and real time go on together, so a watch writing into a file or a
            // pipe samples at the pace it names instead of filling the disk.
            if (options.realPace) {
                std::this_thread::sleep_for(std::chrono::milliseconds(options.intervalMs));
            }
            if (board.Present()) {
                // Widened before multiplying: an interval of 5,000,000 ms is 5,000,000,000 us,
                // which does not fit in 32 bits.
                board.AdvanceUs(uint64_t(options.intervalMs) * 1000);
            }
        }
        // With a board present the time is the board's own clock; otherwise it is the real time
        // since the watch started, taken from a steady clock that ignores changes to the system
        // time.
        const uint64_t timeMs =
            board.Present() ? board.NowUs() / 1000
                            : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count());
        const auto readings = ReadSensors(host, items);
        const auto rails = board.Present() ? board.RailOutputs() : std::vector<RailOutput>();
        if (options.json) {
            // Refreshes are kept in memory until the end, as the output has to be one document.
            refreshes.push_back(SensorJson(readings, timeMs, rails));
        } else if (options.jsonl) {
            // An indent of -1 keeps each refresh on one line. Bytes that are not valid UTF-8, in a
            // name for instance, are replaced; the default handler would throw and end the watch.
            out << SensorJson(readings, timeMs, rails)
                       .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << '\n';
        } else if (options.csv) {
            out << (n == 0 ? SensorCsvHeader(readings, rails) : "")
                << SensorCsvLine(readings, timeMs, rails);
        } else {
            // Must run before the table is built, so that min, max and average include the current
            // sample.
            AddToSummaries(readings, summaries);
            const std::string table = SensorTable(readings, timeMs, board.Present(),
                                                  options.inPlace ? &summaries : nullptr, rails);
            // Moves the cursor up by the lines of the previous table and clears from there down,
            // so a shorter table leaves no old rows behind.
            if (options.inPlace && lastLines != 0) {
                out << fmt::format("\x1b[{}F\x1b[J", lastLines);  // back to the table's first line
            }
            out << table;
            if (!options.inPlace) {
                out << '\n';
            }
            // Counted afresh each time, because the number of rail rows can differ between
            // refreshes.
            lastLines = size_t(std::count(table.begin(), table.end(), '\n'));
        }
        // Lets a reader of a pipe or file see each refresh now and not when the buffer fills.
        out.flush();
        // Checked after the output, so the sample that raised the alarm is already written, or
        // collected for --json, before the watch stops.
        if (options.failOnAlarm && !Alarms(readings).empty()) {
            const std::string alarm =
                fmt::format("alarm at {} {}.{:03} s: {}", board.Present() ? "board time" : "time",
                            timeMs / 1000, timeMs % 1000, AlarmText(readings));
            // With --json the alarm goes into the document itself, which is written here because
            // the return skips the final write below; the other forms report it on `err` to keep
            // their output uniform.
            if (options.json) {
                out << nlohmann::ordered_json{{"refreshes", refreshes}, {"alarm", alarm}}.dump(2)
                    << '\n';
            } else {
                err << "knobs: " << alarm << '\n';
            }
            return kExitItemFailed;
        }
    }
    if (options.json) {
        out << nlohmann::ordered_json{{"refreshes", refreshes}}.dump(2) << '\n';
    }
    return kExitOk;
}

}  // namespace knobs
