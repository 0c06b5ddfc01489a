// The figures of a report, from the units read.
#include "cli/report/line_report.h"

#include "outcomes/outcome_table.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>

namespace {

// The nearest-rank percentile of sorted values.
long long percentile(const std::vector<long long>& sorted, double share)
{
    // No durations give 0, which also keeps the index below from wrapping.
    if (sorted.empty()) return 0;
    // The rank counts from 1: for 30 values and a share of 0.95, 28.5 rounds up to 29, so the
    // result is sorted[28], the second largest. The bounds hold the rank within 1 and the number
    // of values.
    const auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(share * static_cast<double>(sorted.size()))));
    return sorted[std::min(rank, sorted.size()) - 1];
}

long long median(const std::vector<long long>& sorted)
{
    if (sorted.empty()) return 0;
    // For 100, 200, 301, 400 the middle two give 200 + 101 / 2 = 250, rounded down. The values
    // must already be sorted.
    const std::size_t n = sorted.size();
    // The mean of the middle two, without their sum, which could overflow.
    return n % 2 == 1 ? sorted[n / 2] : sorted[n / 2 - 1] + (sorted[n / 2] - sorted[n / 2 - 1]) / 2;
}

}  // namespace

// Works in two steps: one pass over the units in order of start gathers counts, serial numbers,
// ports and releases, then what needs all of them is worked out, such as yields, shares and
// percentiles.
LineReport make_line_report(const ReportInput& input)
{
    LineReport report;
    // A unit's place in time: the order its serial number's units were flashed in.
    std::vector<const ReportedUnit*> units;
    units.reserve(input.units.size());
    for (const auto& unit : input.units) units.push_back(&unit);
    // Stable, so units with the same start keep the order they were read in, which then decides
    // the first and the last of a serial number.
    std::stable_sort(units.begin(), units.end(),
                     [](const ReportedUnit* a, const ReportedUnit* b) { return a->start < b->start; });

    struct SerialUnits {
        const ReportedUnit* first = nullptr;
        const ReportedUnit* last = nullptr;
    };
    // Only the first and last unit of each serial number matter to the yields. A unit that fails
    // and later completes under one serial number counts as one serial, flashed again once, not
    // completed on the first pass but completed in the end.
    std::unordered_map<std::string, SerialUnits> serials;
    std::map<std::string, long long> failures;
    std::map<std::pair<std::string, std::string>, std::pair<PortFigures, std::vector<long long>>> ports;
    std::map<std::optional<ReportedRelease>, std::size_t> release_at;  // its place in report.releases
    for (const ReportedUnit* unit : units) {
        report.units++;
        if (unit->completed) {
            report.completed++;
        } else {
            report.failed++;
            failures[unit->reason]++;
        }
        if (unit->attempts > 1) {
            report.retried_units++;
            report.retries = count_sum(report.retries, unit->attempts - 1);
        }
        // A unit another program was flashing is a refusal the line sees among the failures, not
        // an attempt of this station's: no pass of its serial number, no duration.
        const bool attempted = unit->reason != outcome_word(Outcome::in_use);
        // A unit without a serial number cannot be told from another: it counts on its own.
        if (attempted && unit->serial) {
            // The first sight of a serial number creates an entry with null pointers, and an unset
            // `first` is how it is recognised.
            SerialUnits& seen = serials[*unit->serial];
            if (seen.first) {
                report.flashed_again++;
            } else {
                seen.first = unit;
            }
            // Set for the first unit too, so neither pointer is null once the pass is over.
            seen.last = unit;
        } else if (attempted) {
            // With no serial number the unit is both first and last of its own, so its yields can
            // be counted at once.
            report.serials++;
            if (unit->completed) report.finally_completed++;
            if (unit->completed && unit->attempts == 1) report.first_pass_completed++;
        }
        auto& [figures, durations] = ports[{unit->station, unit->port}];
        figures.units++;
        if (unit->completed) figures.completed++;
        if (unit->attempts > 1) figures.retried++;
        // A port whose units were all in use has units but no durations, and its median and
        // percentile come out as 0.
        if (attempted) durations.push_back(unit->duration_ms);
        // try_emplace stores the next free index only for a release not yet seen. Units with no
        // release share one entry, as an empty optional is a key like any other.
        const auto [at, first_of_release] = release_at.try_emplace(unit->release, report.releases.size());
        if (first_of_release) report.releases.push_back({unit->release});
        ReleaseFigures& release = report.releases[at->second];
        release.units++;
        if (unit->completed) release.completed++;
        if (!report.first || unit->start < *report.first) report.first = unit->start;
        // Starts arrive in order but ends need not: a unit that started earlier may end later, so
        // the latest end is sought over all units.
        if (!report.last || unit->end > *report.last) report.last = unit->end;
    }
    for (const auto& [serial, seen] : serials) {
        report.serials++;
        if (seen.first->completed && seen.first->attempts == 1) report.first_pass_completed++;
        if (seen.last->completed) report.finally_completed++;
    }
    // A span asked for replaces the one observed, so idle time at either end lowers the units per
    // hour.
    if (input.since) report.first = input.since;
    if (input.until) report.last = input.until;
    // An empty or reversed span leaves the rate unset. Failed units count towards it: 90 units
    // from 08:00 to 09:30 make 60 an hour.
    if (report.first && report.last && *report.last > *report.first) {
        const double hours = std::chrono::duration<double, std::ratio<3600>>(*report.last - *report.first).count();
        report.units_per_hour = static_cast<double>(report.units) / hours;
    }

    for (const auto& event : input.line_events)
        (event.kind == ReportedLineEvent::Kind::line_stop ? report.line_stops : report.ports_set_aside)++;
    // The map yields reasons in alphabetical order, and the stable sort keeps that order among
    // reasons with equal counts.
    for (const auto& [reason, count] : failures) report.failures.push_back({reason, count, 0, 0});
    std::stable_sort(report.failures.begin(), report.failures.end(),
                     [](const FailureCount& a, const FailureCount& b) { return a.units > b.units; });
    long long so_far = 0;
    // Failures of 6, 3 and 1 give shares of 0.6, 0.3 and 0.1, and cumulative shares of 0.6, 0.9
    // and 1. With no failures the loop does not run, so nothing is divided by zero.
    for (auto& failure : report.failures) {
        so_far += failure.units;
        failure.share = static_cast<double>(failure.units) / static_cast<double>(report.failed);
        failure.cumulative = static_cast<double>(so_far) / static_cast<double>(report.failed);
    }
    for (auto& [key, entry] : ports) {
        auto& [figures, durations] = entry;
        // median and percentile both expect sorted values; the durations were gathered in order of
        // start.
        std::sort(durations.begin(), durations.end());
        figures.station = key.first;
        figures.port = key.second;
        figures.median_ms = median(durations);
        figures.p95_ms = percentile(durations, 0.95);
        report.ports.push_back(std::move(figures));
    }
    return report;
}
