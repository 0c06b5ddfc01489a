/*
 * Counts what happens to a station's units and its line, and renders the totals in the Prometheus
 * text format. Events update the counters as they come, text() writes them as one snapshot, and
 * write_metrics_file() puts that snapshot in a file. The updates and text() take the same mutex,
 * so they may be called from different threads. The counts live in memory only and start afresh
 * with each object.
 */
#include "cli/metrics.h"

#include "cli/report.h"

#include "engine/utf8_text.h"
#include "os/platform.h"
#include "outcomes/outcome_table.h"

#include <algorithm>
#include <cstdio>

namespace {

double epoch_seconds(std::chrono::system_clock::time_point when)
{
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

// A label's value as the text format writes it: valid UTF-8 with no controls (a station's name is
// the user's), then backslash, quote and line feed escaped.
std::string label_value(std::string_view raw)
{
    std::string value;
    for (const char c : printable_text(raw)) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '"')
            value += "\\\"";
        else if (c == '\n')
            value += "\\n";
        else
            value += c;
    }
    return value;
}

// The default %g writes bucket bounds without trailing zeros, 5 rather than 5.000, but keeps six
// significant digits: 1700000123 would come out as 1.7e+09. Times therefore go through seconds().
std::string number(double value, const char* format = "%g")
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Seconds with their milliseconds.
std::string seconds(double value) { return number(value, "%.3f"); }

// Builds the exposition text by appending. A family's header has to come before its samples, and
// its samples must stay together, so call family() once and then sample() for each of its lines.
struct Writer {
    std::string text;
    void family(const char* name, const char* type, const char* help)
    {
        // The help text is not escaped, so it must hold no line feed or backslash.
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void sample(const std::string& name, const std::vector<std::pair<const char*, std::string>>& labels,
                const std::string& value)
    {
        // A label port of 1-2 and a value of 3 give name{port="1-2"} 3. Only label values are
        // escaped; names and the value go in as they are.
        text += name + "{";
        for (std::size_t i = 0; i < labels.size(); ++i)
            text += (i ? "," : "") + std::string(labels[i].first) + "=\"" + label_value(labels[i].second) + "\"";
        text += "} " + value + "\n";
    }
};

}  // namespace

StationMetrics::StationMetrics(std::string station, std::chrono::system_clock::time_point started,
                               std::optional<ReleaseFacts> release, int batch)
    : station(std::move(station)),
      release(std::move(release)),
      started(epoch_seconds(started)),
      duration_buckets(buckets().size(), 0),
      batch(batch)
{
}

// Upper bounds in seconds, inclusive and ascending, as the format expects. The +Inf bucket is not
// among them: text() writes it from duration_count.
const std::vector<double>& StationMetrics::buckets()
{
    static const std::vector<double> bounds = {5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 300, 600, 1200};
    return bounds;
}

void StationMetrics::journal_entries_lost(long long total)
{
    std::lock_guard hold(mutex);
    // Replaces rather than adds: the caller passes the total so far, as JournalSink's Lost
    // callback gives it.
    journal_lost = total;
}

void StationMetrics::unit_started()
{
    std::lock_guard hold(mutex);
    running++;
}

void StationMetrics::unit_finished(const UnitRecord& unit)
{
    std::lock_guard hold(mutex);
    // Held at zero, so an end without a counted start cannot make the gauge negative.
    running = std::max(running - 1, 0);
    const std::string result = unit.completed() ? "completed" : "failed";
    // Each combination of port, result and reason is a series of its own, created at 0 by its
    // first use. A completed unit has an empty reason.
    units[{unit.port, result, unit.completed() ? "" : std::string(outcome_word(unit.outcome))}]++;
    if (unit.completed()) passed++;
    last_unit_end = epoch_seconds(unit.end);
    // A unit another program was flashing is no attempt of this station's: no pass, no duration.
    if (unit.outcome == Outcome::in_use) return;
    // Reached only past the in_use return, so a unit held by another program is never offered to
    // first_passes.
    if (const auto pass = first_passes.take(unit); pass != FirstPasses::Pass::not_first)
        first_pass[{unit.port, pass == FirstPasses::Pass::passed ? "completed" : "failed"}]++;
    // The first attempt is no retry: 3 attempts add 2.
    if (unit.attempts > 1) retries[unit.port] += unit.attempts - 1;
    const double seconds = static_cast<double>(unit.duration_ms) / 1000;
    // The buckets are cumulative, so a unit counts in each bound it fits under: 50 s adds to 60,
    // 90 and on up to 1200, but not to 45. One of 1500 s fits none and shows only in the +Inf
    // bucket.
    for (std::size_t i = 0; i < buckets().size(); ++i)
        if (seconds <= buckets()[i]) duration_buckets[i]++;
    duration_sum += seconds;
    duration_count++;
    // Bytes are credited by completed stage, not by completed unit: a unit that failed in its
    // second stage still adds the image of its first.
    for (const auto& stage : unit.stages) {
        if (stage.state != StageState::complete) continue;
        for (const auto& image : unit.images)
            if (image.row == stage.row) bytes += image.size;
    }
}

void StationMetrics::line_event(const LineEvent& event)
{
    std::lock_guard hold(mutex);
    switch (event.kind) {
        case LineEvent::Kind::state:
            line = event.state;
            break;
        case LineEvent::Kind::line_stop:
            line_stops++;
            break;
        case LineEvent::Kind::port_set_aside:
            // Each port is kept once, since two samples with the same name and labels are not
            // allowed in one exposition.
            if (std::find(ports_set_aside.begin(), ports_set_aside.end(), event.port) == ports_set_aside.end())
                ports_set_aside.push_back(event.port);
            break;
        case LineEvent::Kind::batch_complete:
            batch_complete = true;
            break;
        // Changes no metric.
        case LineEvent::Kind::not_told_apart:
            break;
    }
}

std::string StationMetrics::text() const
{
    // Held until the whole text is built, so the numbers agree with each other: a histogram's
    // count cannot run ahead of its sum.
    std::lock_guard hold(mutex);
    Writer w;
    const std::pair<const char*, std::string> at_station{"station", station};
    w.family("halvex_units_total", "counter",
             "Units whose update ended since the station started, by port, result and reason.");
    for (const auto& [key, count] : units)
        w.sample("halvex_units_total", {at_station, {"port", key.port}, {"result", key.result}, {"reason", key.reason}},
                 std::to_string(count));
    w.family("halvex_first_pass_units_total", "counter",
             "Units on their first pass since the station started (its last 100,000 serial numbers), by port; "
             "result completed when the unit completed at its first attempt. halvex-flash --report gives the "
             "yield over the records.");
    for (const auto& [key, count] : first_pass)
        w.sample("halvex_first_pass_units_total", {at_station, {"port", key.first}, {"result", key.second}},
                 std::to_string(count));
    w.family("halvex_retries_total", "counter", "Failed stages tried again (--retries), by port.");
    for (const auto& [port, count] : retries)
        w.sample("halvex_retries_total", {at_station, {"port", port}}, std::to_string(count));
    w.family("halvex_unit_duration_seconds", "histogram", "How long each unit's update took, start to end.");
    for (std::size_t i = 0; i < buckets().size(); ++i)
        w.sample("halvex_unit_duration_seconds_bucket", {at_station, {"le", number(buckets()[i])}},
                 std::to_string(duration_buckets[i]));
    // Must equal the _count sample below, hence the same variable.
    w.sample("halvex_unit_duration_seconds_bucket", {at_station, {"le", "+Inf"}}, std::to_string(duration_count));
    w.sample("halvex_unit_duration_seconds_sum", {at_station}, seconds(duration_sum));
    w.sample("halvex_unit_duration_seconds_count", {at_station}, std::to_string(duration_count));
    w.family("halvex_flashed_bytes_total", "counter", "Image bytes the units took, counted by stage completed.");
    w.sample("halvex_flashed_bytes_total", {at_station}, std::to_string(bytes));
    w.family("halvex_units_running", "gauge", "Units being flashed now.");
    w.sample("halvex_units_running", {at_station}, std::to_string(running));
    w.family("halvex_last_unit_end_timestamp_seconds", "gauge",
             "When the last unit's update ended, in seconds since the epoch; 0 before the first.");
    w.sample("halvex_last_unit_end_timestamp_seconds", {at_station}, seconds(last_unit_end));
    w.family("halvex_station_start_time_seconds", "gauge", "When the station started, in seconds since the epoch.");
    w.sample("halvex_station_start_time_seconds", {at_station}, seconds(started));
    // The facts are in the labels and the value is a constant 1, which lets a query join them to
    // other series. Without a release the family is left out.
    if (release) {
        w.family("halvex_release_info", "gauge",
                 "The signed release the station flashes (--release): its version, its manifest's SHA-256 and the "
                 "key that signed it, by name and id. Always 1.");
        w.sample("halvex_release_info",
                 {at_station,
                  {"version", release->version},
                  {"manifest_sha256", release->manifest_sha256},
                  {"key", release->key},
                  {"key_id", release->key_id}},
                 "1");
    }
    w.family("halvex_journal_entries_lost_total", "counter",
             "Units' journal entries (--journal) the journal did not take: dropped while it did not read, or "
             "still queued as the station ended.");
    w.sample("halvex_journal_entries_lost_total", {at_station}, std::to_string(journal_lost));
    w.family("halvex_line_state", "gauge",
             "The line's state: 1 for the state it is in (running; stopping, taking no new units while the running "
             "ones finish; stopped), 0 for the others.");
    // Each state gets a sample every time, so a state that was left drops to 0 instead of going
    // missing: while stopping, the three read 0, 1, 0.
    for (const LineState state : {LineState::running, LineState::stopping, LineState::stopped})
        w.sample("halvex_line_state", {at_station, {"state", std::string(line_state_word(state))}},
                 state == line ? "1" : "0");
    w.family("halvex_line_stops_total", "counter",
             "Times the station's rules stopped the line since it started: units failed in a row "
             "(--stop-after-failures).");
    w.sample("halvex_line_stops_total", {at_station}, std::to_string(line_stops));
    w.family("halvex_port_set_aside", "gauge",
             "1 for each port the station's rules set aside (--set-aside-port): its last units failed, and no unit "
             "on it is flashed until the station restarts.");
    // Only ports set aside have a sample; with none, the family is just its header.
    for (const auto& port : ports_set_aside) w.sample("halvex_port_set_aside", {at_station, {"port", port}}, "1");
    w.family("halvex_batch_size", "gauge", "The units a batch must pass (--batch); 0: no batch.");
    w.sample("halvex_batch_size", {at_station}, std::to_string(batch));
    w.family("halvex_batch_passed", "gauge", "Units passed since the station started, toward its batch.");
    w.sample("halvex_batch_passed", {at_station}, std::to_string(passed));
    w.family("halvex_batch_complete", "gauge", "1 once the station's batch is complete, else 0.");
    w.sample("halvex_batch_complete", {at_station}, batch_complete ? "1" : "0");
    return w.text;
}

bool write_metrics_file(const std::string& file, const StationMetrics& metrics, std::error_code& error)
{
    // text() has released the lock by the time the file is replaced, so a slow disk holds up no
    // event.
    return os::replace_file(file, metrics.text(), error);
}
