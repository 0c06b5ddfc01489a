/*
 * Parses date-time text into a microsecond time point in UTC and formats time points back into
 * text. Parsing works from fixed positions for the date and clock, then moves a cursor over the
 * optional fraction and the required zone, and gives nothing at the first mismatch. Both
 * formatting overloads end in the microsecond one, which cuts to milliseconds. No state is shared,
 * so calls may come in any order.
 */
#include "cli/report/times.h"

#include <algorithm>
#include <cstdio>

std::optional<std::chrono::sys_time<std::chrono::microseconds>> rfc3339_time(std::string_view text)
{
    // date-time = full-date "T" full-time; "t", "z" and a space for the "T" are allowed too.
    const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        // Checked before any read, so short text yields nothing instead of running past the view.
        if (at + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto at = [&](std::size_t i, std::string_view any) {
        return i < text.size() && any.find(text[i]) != any.npos;
    };
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !at(4, "-") || !at(7, "-") || !at(10, "Tt ") ||
        !at(13, ":") || !at(16, ":"))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // The calendar check refuses dates such as 30 February; second 60 passes here and is clamped
    // below.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t i = 19;
    long long nanoseconds = 0;
    if (at(i, ".")) {
        // The first fraction digit is worth 100000000 ns, so ".5" gives 500000000. After nine
        // digits the scale is 0, so longer fractions add nothing and cannot overflow.
        long long scale = 100000000;
        std::size_t start = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            nanoseconds += (text[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    long long offset_minutes = 0;
    if (at(i, "Zz")) {
        ++i;
    } else if (at(i, "+-")) {
        const auto h = digits(i + 1, 2), m = digits(i + 4, 2);
        if (!h || !m || !at(i + 3, ":") || *h > 23 || *m > 59) return std::nullopt;
        // "-05:30" becomes -330 minutes.
        offset_minutes = static_cast<long long>(*h * 60 + *m) * (text[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // A leap second is taken as the second before it.
    const auto in_day = std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                        std::chrono::seconds(std::min(*second, 59)) - std::chrono::minutes(offset_minutes);
    // The offset is subtracted to reach UTC: 01:00 at +02:00 gives minus one hour, which falls on
    // the previous day at 23:00.
    return std::chrono::sys_days(date) + in_day + std::chrono::microseconds(nanoseconds / 1000);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when)
{
    return rfc3339_utc(std::chrono::floor<std::chrono::microseconds>(when));
}

// Calendar arithmetic from <chrono>, so neither gmtime_r nor gmtime_s (nor their thread safety) is needed anywhere.
std::string rfc3339_utc(std::chrono::sys_time<std::chrono::microseconds> when)
{
    using namespace std::chrono;
    // Floor, unlike a cast, rounds down before 1970 too: -1 µs becomes -1 ms, printed as
    // 23:59:59.999 on 1969-12-31.
    const auto milliseconds_since_epoch = floor<milliseconds>(when);
    // Flooring to the day keeps the remainder from zero to under 24 hours, so no clock field is
    // negative.
    const auto day = floor<days>(milliseconds_since_epoch);
    const year_month_day date{day};
    const hh_mm_ss clock{milliseconds_since_epoch - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string seconds_text(long long milliseconds)
{
    char text[32];
    // Dividing as a double keeps the tenths: 14230 gives "14.2 s".
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000);
    return text;
}
