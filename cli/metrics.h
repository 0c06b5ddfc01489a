// halvex-flash --metrics: the station's counts in the Prometheus text format, in a file that a
// node exporter's textfile collector reads (and a central Prometheus scrapes from it). The file
// is replaced whole as the station starts and as each unit starts and ends. Counters start from
// zero with the station; Prometheus takes resets in its stride.
#pragma once

#include "cli/first_pass.h"
#include "cli/unit_sink.h"

#include "engine/run_events.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

class StationMetrics {
public:
    // `release`: the signed release the station flashes, which halvex_release_info names; `batch`:
    // --batch's size, 0: none.
    StationMetrics(std::string station, std::chrono::system_clock::time_point started,
                   std::optional<ReleaseFacts> release = std::nullopt, int batch = 0);

    void unit_started();
    void unit_finished(const UnitRecord& unit);
    // The line's state, a port set aside, a stop its rules made, its batch complete.
    void line_event(const LineEvent& event);
    // --journal: how many entries the journal has not taken so far, in all.
    void journal_entries_lost(long long total);
    // The file's contents now.
    std::string text() const;

    // The duration histogram's upper bounds, in seconds.
    static const std::vector<double>& buckets();

private:
    struct UnitKey {
        std::string port;
        std::string result;
        std::string reason;
        bool operator<(const UnitKey& other) const
        {
            return std::tie(port, result, reason) < std::tie(other.port, other.result, other.reason);
        }
    };
    mutable std::mutex mutex;
    std::string station;
    std::optional<ReleaseFacts> release;
    double started = 0;  // seconds since the epoch
    int running = 0;
    std::map<UnitKey, long long> units;
    std::map<std::pair<std::string, std::string>, long long> first_pass;  // by port and result
    std::map<std::string, long long> retries;                             // by port
    std::vector<long long> duration_buckets;                              // cumulative, as exposed
    double duration_sum = 0;
    long long duration_count = 0;
    unsigned long long bytes = 0;
    double last_unit_end = 0;
    long long journal_lost = 0;
    FirstPasses first_passes;
    LineState line = LineState::running;
    long long line_stops = 0;
    std::vector<std::string> ports_set_aside;
    int batch = 0;
    long long passed = 0;
    bool batch_complete = false;
};

// Keeps `file` up to date: replaced whole with `metrics` at each call. False, with the reason, when
// it could not be.
bool write_metrics_file(const std::string& file, const StationMetrics& metrics, std::error_code& error);
