// --record: one JSON line appended for each unit as its update ends.
#pragma once

#include "cli/unit_sink.h"

#include <functional>
#include <optional>
#include <string>

class RecordSink : public UnitSink {
public:
    // A problem with the file said in the run's language, on the thread that meets it.
    using Notice = std::function<void(const std::string& text)>;
    RecordSink(std::string file, Notice notice);

    // The record is appended to a regular file alone: a FIFO or a device would hold the station up
    // or take the lines nowhere. The refusal's words when `file` is something else.
    static std::optional<std::string> refused(const std::string& file);

    // Each line is opened for, appended whole and closed again, so that it is on disk, whole, once
    // its unit has ended, and a record file moved away between units is made anew. A line that
    // cannot be written is said and counted.
    void unit_finished(UnitId unit, const UnitEnd& end) override;

    long long lost() const { return lost_in_all; }
    // Lines lost since the last one written: the next line written says so.
    long long lost_since_last_line() const { return lost_since_last; }

private:
    std::string file;
    Notice notice;
    long long lost_in_all = 0;
    long long lost_since_last = 0;
};
