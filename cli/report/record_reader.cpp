// The lines a report reads: --record lines, and the journal's entries of halvex-flash's units as
// `journalctl -o json` exports them (an ended unit's entry carries its whole record line). Anything
// else is skipped and named.
#include "cli/report/journal_ids.h"
#include "cli/report/line_report.h"
#include "cli/report/times.h"
#include "cli/report/record_fields.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <string>

namespace {

// The times, durations and counts a unit's record can hold; a record with any other is impossible
// (a clock set wrong, a hand-edited line) and no record.
constexpr TimePoint EARLIEST = std::chrono::sys_days{std::chrono::year{1970} / 1 / 1};
constexpr TimePoint AFTER_LATEST = std::chrono::sys_days{std::chrono::year{10000} / 1 / 1};
constexpr long long LONGEST_MS = 1'000'000'000'000;  // about 31 years

bool in_span(const ReportInput& input, TimePoint when)
{
    return (!input.since || when >= *input.since) && (!input.until || when < *input.until);
}

// A record's facts, when the line is one; else why it is not.
std::optional<ReportedUnit> record_of(const RecordFields& f, SkipReason& why)
{
    why = SkipReason::not_a_record;
    if (!f.object || !f.start || !f.end || !f.port || !f.result || !f.duration_ms) return std::nullopt;
    ReportedUnit unit;
    const auto started = rfc3339_time(*f.start);
    const auto ended = rfc3339_time(*f.end);
    if (!started || !ended) return std::nullopt;
    const auto possible_time = [](TimePoint when) { return when >= EARLIEST && when < AFTER_LATEST; };
    if (!possible_time(*started) || !possible_time(*ended) || *ended < *started || *f.duration_ms < 0 ||
        *f.duration_ms > LONGEST_MS || f.lost_before.value_or(0) < 0) {
        why = SkipReason::impossible;
        return std::nullopt;
    }
    unit.start = *started;
    unit.end = *ended;
    unit.port = *f.port;
    if (*f.result == "completed") {
        unit.completed = true;
    } else if (*f.result == "failed") {
        unit.reason = f.reason ? *f.reason : "failed";
    } else {
        return std::nullopt;
    }
    unit.duration_ms = *f.duration_ms;
    if (f.serial && !f.serial->empty()) unit.serial = *f.serial;
    if (f.station) unit.station = *f.station;
    if (f.attempts) unit.attempts = static_cast<int>(std::clamp<long long>(*f.attempts, 1, INT_MAX));
    if (f.release_version)
        unit.release = ReportedRelease{*f.release_version, f.release_key.value_or(""), f.release_key_id.value_or("")};
    return unit;
}

// A line event's record, when the line is one; else why it is not. Unit records have no kind.
std::optional<ReportedLineEvent> line_event_of(const RecordFields& f, SkipReason& why)
{
    why = SkipReason::not_a_record;
    if (!f.object || !f.kind || !f.time) return std::nullopt;
    ReportedLineEvent event;
    if (*f.kind == "line_stop")
        event.kind = ReportedLineEvent::Kind::line_stop;
    else if (*f.kind == "port_set_aside" && f.port)
        event.kind = ReportedLineEvent::Kind::port_set_aside;
    else
        return std::nullopt;
    const auto when = rfc3339_time(*f.time);
    if (!when) return std::nullopt;
    if (*when < EARLIEST || *when >= AFTER_LATEST || f.lost_before.value_or(0) < 0) {
        why = SkipReason::impossible;
        return std::nullopt;
    }
    event.time = *when;
    event.station = f.station.value_or("");
    event.port = f.port.value_or("");
    event.why = f.why.value_or("");
    return event;
}

void take_line_event(ReportInput& input, ReportedLineEvent event, int file, long long line, long long lost)
{
    if (!in_span(input, event.time)) return;
    input.records_lost = count_sum(input.records_lost, lost);
    event.file = file;
    event.line = line;
    input.line_events.push_back(std::move(event));
}

void skip(ReportInput& input, int file, long long line, SkipReason why)
{
    input.skipped++;
    if (input.first_skipped.size() < MAX_NAMED_SKIPS) input.first_skipped.push_back({file, line, why});
}

void take_record(ReportInput& input, ReportedUnit unit, int file, long long line, long long lost)
{
    if (!in_span(input, unit.start)) return;
    unit.file = file;
    unit.line = line;
    input.records_lost = count_sum(input.records_lost, lost);
    input.units.push_back(std::move(unit));
}

// A journal entry of halvex-flash's; why not, when the line is none.
std::optional<SkipReason> take_journal_entry(ReportInput& input, const RecordFields& entry, int file, long long line)
{
    if (*entry.message_id == JOURNAL_UNIT_STARTED) {
        TimePoint when{};
        if (entry.realtime) {
            long long microseconds = 0;
            const auto [end, error] =
                std::from_chars(entry.realtime->data(), entry.realtime->data() + entry.realtime->size(), microseconds);
            if (error != std::errc() || end != entry.realtime->data() + entry.realtime->size())
                return SkipReason::not_a_record;
            when = TimePoint(std::chrono::microseconds(microseconds));
        }
        if (entry.unit && in_span(input, when)) input.started.insert(*entry.unit);
        return std::nullopt;
    }
    // A batch complete is said by the journal alone: its units are the records.
    if (*entry.message_id == JOURNAL_BATCH_COMPLETE) return std::nullopt;
    const bool line_event = *entry.message_id == JOURNAL_LINE_STOPPED || *entry.message_id == JOURNAL_PORT_SET_ASIDE;
    if (!line_event && *entry.message_id != JOURNAL_UNIT_COMPLETED && *entry.message_id != JOURNAL_UNIT_FAILED) {
        return SkipReason::not_a_record;
    }
    if (!entry.record) return SkipReason::not_a_record;
    const auto inner = record_fields(*entry.record);
    if (!inner) return SkipReason::not_a_record;
    SkipReason why = SkipReason::not_a_record;
    if (line_event) {
        auto event = line_event_of(*inner, why);
        if (!event) return why;
        if (event->station.empty() && entry.halvex_station) event->station = *entry.halvex_station;
        take_line_event(input, std::move(*event), file, line, 0);
        return std::nullopt;
    }
    auto unit = record_of(*inner, why);
    if (!unit) return why;
    if (unit->station.empty() && entry.halvex_station) unit->station = *entry.halvex_station;
    if (entry.unit) input.ended.insert(*entry.unit);
    take_record(input, std::move(*unit), file, line, 0);  // the journal keeps every unit's entry
    return std::nullopt;
}

}  // namespace

void read_report_lines(std::istream& in, int file, ReportInput& input)
{
    std::string text;
    long long line = 0;
    while (std::getline(in, text)) {
        ++line;
        const bool ended = !in.eof();  // the line had its newline
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (line == 1 && text.starts_with("\xEF\xBB\xBF"))
            text.erase(0, 3);  // a byte-order mark, as some editors write
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        const auto fields = record_fields(text);
        if (!fields) {
            // Only the last line can be one a power cut left half-written.
            skip(input, file, line, ended ? SkipReason::not_json : SkipReason::torn);
            continue;
        }
        if (fields->object && fields->message_id) {
            if (const auto why = take_journal_entry(input, *fields, file, line)) skip(input, file, line, *why);
            continue;
        }
        // Another entry of a journal export (the station's own output, another program's): not
        // a unit, and no line lost either.
        if (fields->object && fields->realtime) continue;
        SkipReason why = SkipReason::not_a_record;
        if (fields->object && fields->kind) {  // one of the line's events, not a unit
            if (auto event = line_event_of(*fields, why))
                take_line_event(input, std::move(*event), file, line, fields->lost_before.value_or(0));
            else
                skip(input, file, line, why);
            continue;
        }
        auto unit = record_of(*fields, why);
        if (!unit) {
            skip(input, file, line, why);
            continue;
        }
        take_record(input, std::move(*unit), file, line, fields->lost_before.value_or(0));
    }
}

void finish_report_input(ReportInput& input)
{
    for (const auto& key : input.started)
        if (!input.ended.contains(key)) input.started_without_end++;
    input.started.clear();
    input.ended.clear();
}
