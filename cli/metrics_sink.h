// --metrics: the station's counts kept in a Prometheus text file, replaced whole as the station
// starts and as each unit starts and ends.
#pragma once

#include "cli/metrics.h"
#include "cli/unit_sink.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

class MetricsSink : public UnitSink {
public:
    using Notice = std::function<void(const std::string& text)>;
    // Writes the file at once. `release`: the one the station flashes; `batch`: --batch's size, 0: none.
    MetricsSink(std::string file, const std::string& station, std::optional<ReleaseFacts> release, int batch,
                Notice notice);

    void unit_started(UnitId unit, const HidDeviceRecord& device) override;
    void unit_finished(UnitId unit, const UnitEnd& end) override;
    void line_event(const LineEvent& event) override;
    // --journal: the entries the journal has not taken, in all.
    void journal_entries_lost(long long lost);

private:
    // A file that cannot be written is said once, until it can be again, and changes nothing else.
    void keep();

    std::string file;
    Notice notice;
    StationMetrics metrics;
    std::mutex mutex;  // the journal's count comes from its own thread
    bool failing = false;
};
