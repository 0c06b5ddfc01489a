// The lines a report reads: --record lines, and the journal's entries of halvex-flash's units as
// `journalctl -o json` exports them (an ended unit's entry carries its whole record line). Anything
// else is skipped and named.
#include "cli/journal.h"
#include "cli/line_report.h"
#include "cli/options.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

using Json = nlohmann::json;

// Null when the field is missing or is not a string. The pointer leads into `object` and is good
// only while that lives, so callers copy what they keep.
const std::string* text_field(const Json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The span takes in its start and leaves out its end: with since 10:00 and until 12:00, a unit
// started at 10:00 counts and one at 12:00 does not, so adjoining spans never count a unit twice.
bool in_span(const ReportInput& input, TimePoint when)
{
    return (!input.since || when >= *input.since) && (!input.until || when < *input.until);
}

// A record's facts, when `object` is one.
std::optional<ReportedUnit> record_of(const Json& object)
{
    if (!object.is_object()) return std::nullopt;
    const std::string* start = text_field(object, "start");
    const std::string* end = text_field(object, "end");
    const std::string* port = text_field(object, "port");
    const std::string* result = text_field(object, "result");
    const auto duration = object.find("duration_ms");
    // These five fields are required; a duration written as 1500.0 is a floating-point number in
    // JSON and refuses the record as well.
    if (!start || !end || !port || !result || duration == object.end() || !duration->is_number_integer())
        return std::nullopt;
    ReportedUnit unit;
    const auto started = rfc3339_time(*start);
    const auto ended = rfc3339_time(*end);
    if (!started || !ended) return std::nullopt;
    unit.start = *started;
    unit.end = *ended;
    unit.port = *port;
    if (*result == "completed") {
        unit.completed = true;
    } else if (*result == "failed") {
        const std::string* reason = text_field(object, "reason");
        // A failed record without a reason still counts, under the plain word "failed".
        unit.reason = reason ? *reason : "failed";
    } else {
        return std::nullopt;
    }
    unit.duration_ms = duration->get<long long>();
    // An empty serial is treated like a missing one, so units without a serial do not appear to
    // share one.
    if (const std::string* serial = text_field(object, "serial"); serial && !serial->empty()) unit.serial = *serial;
    if (const std::string* station = text_field(object, "station")) unit.station = *station;
    if (const auto attempts = object.find("attempts"); attempts != object.end() && attempts->is_number_integer())
        unit.attempts = std::max(attempts->get<int>(), 1);
    return unit;
}

long long lost_before(const Json& object)
{
    const auto lost = object.find("records_lost_before");
    // A missing, non-integer or negative count is taken as 0, so it can never lower the sum.
    return lost != object.end() && lost->is_number_integer() ? std::max(lost->get<long long>(), 0LL) : 0;
}

void skip(ReportInput& input, int file, long long line, SkipReason why)
{
    // The count covers every skipped line, while the list of places stops growing at
    // MAX_NAMED_SKIPS.
    input.skipped++;
    if (input.first_skipped.size() < MAX_NAMED_SKIPS) input.first_skipped.push_back({file, line, why});
}

void take_record(ReportInput& input, ReportedUnit unit, int file, long long line, long long lost)
{
    // The unit's start decides, even when it ended outside the span. A record left out this way is
    // not counted as skipped, and its lost lines are not added either.
    if (!in_span(input, unit.start)) return;
    unit.file = file;
    unit.line = line;
    input.records_lost += lost;
    input.units.push_back(std::move(unit));
}

// A journal entry of halvex-flash's, when the line is one; false when it is not.
bool take_journal_entry(ReportInput& input, const Json& entry, int file, long long line)
{
    const std::string* id = text_field(entry, "MESSAGE_ID");
    if (!id) return false;
    const std::string* unit_key = text_field(entry, "HALVEX_UNIT");
    if (*id == JOURNAL_UNIT_STARTED) {
        const std::string* realtime = text_field(entry, "__REALTIME_TIMESTAMP");
        TimePoint when{};
        if (realtime) {
            try {
                // The field is a decimal string of microseconds since the epoch: "1500000" is 1.5
                // seconds after it. std::stoll throws on text that is no number or is too large,
                // and the entry is then refused.
                when = TimePoint(
                    std::chrono::duration_cast<TimePoint::duration>(std::chrono::microseconds(std::stoll(*realtime))));
            } catch (const std::exception&) {
                return false;
            }
        }
        if (unit_key && in_span(input, when)) input.started.insert(*unit_key);
        // A start outside the span, or one without a unit key, is still a recognised entry, so the
        // caller does not report it as skipped.
        return true;
    }
    if (*id != JOURNAL_UNIT_COMPLETED && *id != JOURNAL_UNIT_FAILED) return false;
    const std::string* record = text_field(entry, "HALVEX_RECORD");
    if (!record) return false;
    // With exceptions off, text that is not JSON gives a discarded value, which record_of refuses
    // because it is not an object.
    const Json inner = Json::parse(*record, nullptr, false);
    auto unit = record_of(inner);
    if (!unit) return false;
    // The record's own station wins; the entry's field only fills an empty one.
    if (unit->station.empty())
        if (const std::string* station = text_field(entry, "HALVEX_STATION")) unit->station = *station;
    // Noted before take_record tests the span, so a unit whose record falls outside it is still
    // known to have ended.
    if (unit_key) input.ended.insert(*unit_key);
    take_record(input, std::move(*unit), file, line, 0);  // the journal keeps every unit's entry
    return true;
}

}  // namespace

// Adds to `input`, so several files can be read into one; finish_report_input comes after the last
// of them. `line` counts blank lines too, so the numbers match the file's.
void read_report_lines(std::istream& in, int file, ReportInput& input)
{
    std::string text;
    long long line = 0;
    while (std::getline(in, text)) {
        ++line;
        // std::getline reaches the end of the stream only when the last line lacks its newline.
        // Such a line is still taken if it parses.
        const bool ended = !in.eof();  // the line had its newline
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        const Json object = Json::parse(text, nullptr, false);
        if (object.is_discarded()) {
            // Only the last line can be one a power cut left half-written.
            skip(input, file, line, ended ? SkipReason::not_json : SkipReason::torn);
            continue;
        }
        // The MESSAGE_ID field alone marks a journal entry; without it the object must itself be a
        // record.
        if (object.is_object() && object.contains("MESSAGE_ID")) {
            if (!take_journal_entry(input, object, file, line)) skip(input, file, line, SkipReason::not_a_record);
            continue;
        }
        auto unit = record_of(object);
        if (!unit) {
            skip(input, file, line, SkipReason::not_a_record);
            continue;
        }
        take_record(input, std::move(*unit), file, line, lost_before(object));
    }
}

void finish_report_input(ReportInput& input)
{
    // Matched only once everything is read, because a unit's start and end may stand in different
    // files or in either order. With A and B started and only B ended, the count rises by 1.
    for (const auto& key : input.started)
        if (!input.ended.contains(key)) input.started_without_end++;
    input.started.clear();
    input.ended.clear();
}
