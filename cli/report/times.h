// Times as records, events and reports write them, RFC 3339 in UTC with milliseconds, read back
// to the microsecond, which reaches every year it can name (a system clock's nanoseconds end in
// 2262); and durations as a person reads them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// A record's time, as rfc3339_time() reads it.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// An RFC 3339 date and time ("2026-12-21T06:00:00Z", "2026-12-21T08:00:00.5+02:00"); nothing when
// `text` is not one.
std::optional<TimePoint> rfc3339_time(std::string_view text);

// `when` as RFC 3339 in UTC with milliseconds: "2026-12-21T06:03:27.123Z".
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
std::string rfc3339_utc(TimePoint when);

// A duration as a person reads it in a summary or a report: "14.2 s".
std::string seconds_text(long long milliseconds);
