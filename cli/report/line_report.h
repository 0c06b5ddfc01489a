// halvex-flash --report: how a line is doing, from the record files its stations append (and from
// journal exports, `journalctl -o json`): units, yield on the first pass and in the end, retests,
// the failures by reason, each port's units and durations, and units per hour. A line that is not
// a record is skipped, counted and named, and the report still comes out.
#pragma once

#include "cli/report/times.h"

#include <chrono>
#include <cstdint>
#include <istream>
#include <limits>
#include <set>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// The release a unit was flashed from, as its record names it.
struct ReportedRelease {
    std::string version;
    std::string key;     // the key's name; empty where the record names none
    std::string key_id;  // empty where the record names none
    bool operator<(const ReportedRelease& other) const
    {
        return std::tie(version, key, key_id) < std::tie(other.version, other.key, other.key_id);
    }
};

// One unit's record, as the report needs it.
struct ReportedUnit {
    TimePoint start;
    TimePoint end;
    std::string station;  // empty in records written before stations named themselves
    std::string port;
    std::optional<std::string> serial;
    bool completed = false;
    std::string reason;  // when failed: the reason word
    long long duration_ms = 0;
    int attempts = 1;
    std::optional<ReportedRelease> release;  // none: images named one by one, or a record from before releases
    int file = 0;                            // which of the files it came from
    long long line = 0;
};

// A record of the line's rules: a stop, or a port set aside.
struct ReportedLineEvent {
    enum class Kind { line_stop, port_set_aside };
    Kind kind = Kind::line_stop;
    TimePoint time;
    std::string station;
    std::string port;  // port_set_aside: the port
    std::string why;   // the reason's word
    int file = 0;
    long long line = 0;
};

// Why a line was skipped: `impossible`, a record whose times, duration or count no unit can have.
enum class SkipReason { torn, not_json, not_a_record, impossible };

struct SkippedLine {
    int file = 0;
    long long line = 0;
    SkipReason why = SkipReason::not_a_record;
};

// What the files hold, within the span asked for.
struct ReportInput {
    std::vector<std::string> files;
    std::optional<TimePoint> since;
    std::optional<TimePoint> until;
    std::vector<ReportedUnit> units;
    std::vector<ReportedLineEvent> line_events;  // within the span, in the order read
    long long skipped = 0;
    std::vector<SkippedLine> first_skipped;  // the first MAX_NAMED_SKIPS of them
    long long records_lost = 0;              // lines the stations could not write, as later lines tell
    long long started_without_end = 0;       // a journal's units that started and never ended
    // A journal's units that started, and those that ended, by HALVEX_UNIT, to be matched once
    // every file is read (collected journals need not be in order).
    std::set<std::string> started;
    std::set<std::string> ended;
};

inline constexpr std::size_t MAX_NAMED_SKIPS = 100;

// The sum of two counts (0 or more), held at the largest a count can be rather than wrapped.
inline long long count_sum(long long a, long long b)
{
    return a > std::numeric_limits<long long>::max() - b ? std::numeric_limits<long long>::max() : a + b;
}

// Reads the lines of the file numbered `file` (its name in `input.files`) into `input`.
void read_report_lines(std::istream& in, int file, ReportInput& input);
// Once every file is read: the journal's starts that never ended.
void finish_report_input(ReportInput& input);

struct FailureCount {
    std::string reason;
    long long units = 0;
    double share = 0;       // of the failed units
    double cumulative = 0;  // of this reason and those above it
};

struct PortFigures {
    std::string station;
    std::string port;
    long long units = 0;
    long long completed = 0;
    long long retried = 0;  // units that needed more than one attempt
    long long median_ms = 0;
    long long p95_ms = 0;
};

// The units flashed from one release (or from none).
struct ReleaseFigures {
    std::optional<ReportedRelease> release;
    long long units = 0;
    long long completed = 0;
};

struct LineReport {
    long long units = 0;
    long long completed = 0;
    long long failed = 0;
    long long serials = 0;                 // units told apart by serial number (one without is its own)
    long long first_pass_completed = 0;    // serial numbers whose first unit completed at its first attempt
    long long finally_completed = 0;       // serial numbers whose last unit completed
    long long flashed_again = 0;           // units of a serial number flashed before
    long long retried_units = 0;           // units that needed more than one attempt
    long long retries = 0;                 // attempts beyond the first, in all
    std::optional<TimePoint> first;        // the span: --since, else the first start
    std::optional<TimePoint> last;         //   to --until, else the last end
    std::optional<double> units_per_hour;  // none when the span is empty
    std::vector<FailureCount> failures;    // most first
    std::vector<PortFigures> ports;        // in station and port order
    std::vector<ReleaseFigures> releases;  // in the order each was first flashed
    long long line_stops = 0;              // the stations' rules stopped their lines so often
    long long ports_set_aside = 0;         // and set aside so many ports
};

LineReport make_line_report(const ReportInput& input);

// The report for a person, in the current language.
std::string line_report_text(const LineReport& report, const ReportInput& input);
// One JSON object, as docs/json-events.md describes; `exit_code` is the program's.
std::string line_report_json(const LineReport& report, const ReportInput& input, int exit_code);
// One row per unit and per line event, in the order read, with a header row; safe to open in a
// spreadsheet.
std::string line_report_csv(const ReportInput& input);
// Why a line was skipped, in the current language.
std::string skip_reason_text(SkipReason why);
