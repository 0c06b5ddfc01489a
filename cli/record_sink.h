// --record: one JSON line appended for each unit as its update ends, and one for each port the
// line's rules set aside and each stop they make, each of its own kind.
#pragma once

#include "cli/unit_sink.h"

#include <functional>
#include <optional>
#include <string>

class RecordSink : public UnitSink {
public:
    // A problem with the file said in the run's language, on the thread that meets it.
    using Notice = std::function<void(const std::string& text)>;
    // `station`: the name a line event's record gives (a unit's record carries its own).
    RecordSink(std::string file, std::string station, Notice notice);

    // The record is appended to a regular file alone: a FIFO or a device would hold the station up
    // or take the lines nowhere. The refusal's words when `file` is something else.
    static std::optional<std::string> refused(const std::string& file);

    // Each line is opened for, appended whole and closed again, so that it is on disk, whole, once
    // its unit has ended, and a record file moved away between units is made anew. A line that
    // cannot be written is said and counted.
    void unit_finished(UnitId unit, const UnitEnd& end) override;
    void line_event(const LineEvent& event) override;

    long long lost() const { return lost_in_all; }
    // Lines lost since the last one written: the next line written says so.
    long long lost_since_last_line() const { return lost_since_last; }

private:
    void append(const std::string& line);

    std::string file;
    std::string station;
    Notice notice;
    long long lost_in_all = 0;
    long long lost_since_last = 0;
};
