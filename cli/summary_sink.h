// A station's summary as its units end: each unit, or their counts alone for a continuous station,
// which may run for months.
#pragma once

#include "cli/report.h"
#include "cli/unit_sink.h"

#include <mutex>

class SummarySink : public UnitSink {
public:
    explicit SummarySink(bool tallied, std::string record_file);

    void unit_finished(UnitId unit, const UnitEnd& end) override;
    void line_event(const LineEvent& event) override;

    StationSummary summary() const;

private:
    mutable std::mutex mutex;
    StationSummary kept;
};
