// A report's three forms: tables for a person, one JSON object for a program, CSV for a spreadsheet.
#include "cli/report/json_text.h"
#include "cli/report/line_report.h"
#include "cli/report/times.h"

#include "engine/utf8_text.h"
#include "texts/app_info.h"
#include "texts/texts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace {

using Json = nlohmann::ordered_json;

// Takes a fraction, not a percentage: 0.9583 becomes "95.8 %".
std::string percent_text(double share)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", share * 100);
    return text;
}

// A dash stands for a share of nothing, which keeps the division from a zero whole: 23 of 24 gives
// "95.8 %", 0 of 0 gives "-".
std::string share_of(long long part, long long whole)
{
    return whole > 0 ? percent_text(static_cast<double>(part) / static_cast<double>(whole)) : "-";
}

std::string rate_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Columns of text, the first `left` aligned left and the rest right, two spaces apart.
std::string table(const std::vector<std::vector<std::string>>& rows, std::size_t left = 1)
{
    // Widths are found over all rows before any is written, since the last row may hold the widest
    // cell. Rows may differ in length; a column comes into being with the first row that reaches
    // it.
    std::vector<int> widths;
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            // Measured as displayed rather than in bytes, so that a translated heading or a name
            // beyond ASCII still lines up.
            widths[c] = std::max(widths[c], display_width(row[c]));
        }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Cannot go below zero, because the width is the largest over these same cells. In a
            // column of width 5 a "12" gets three spaces.
            const std::string pad(static_cast<std::size_t>(widths[c] - display_width(row[c])), ' ');
            // Text columns get their padding behind, figures in front, which puts the last digits
            // under each other.
            line += "  " + (c < left ? row[c] + pad : pad + row[c]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

// The station is put in front only when the caller asks for it and the port has one; a port
// without a station goes by its own name even in a table of several stations.
std::string port_name(const PortFigures& port, bool stations)
{
    return stations && !port.station.empty() ? printable_text(port.station) + " " + printable_text(port.port)
                                             : printable_text(port.port);
}

// A time that is not there is written as null, so its key is in the object all the same.
Json optional_time(const std::optional<TimePoint>& when) { return when ? Json(rfc3339_utc(*when)) : Json(nullptr); }

// The unrounded fraction, 3 of 4 as 0.75. Null rather than 0 when there is nothing to divide by,
// so a reader can tell "no units" from "none completed".
Json ratio(long long part, long long whole)
{
    return whole > 0 ? Json(static_cast<double>(part) / static_cast<double>(whole)) : Json(nullptr);
}

// A field as a spreadsheet takes it: controls escaped (a tab or a line break among them), so
// quoted only when it holds a separator or a quote; and one that a spreadsheet would run as a
// formula (=, +, -, @ first) made plain text with a leading apostrophe.
std::string csv_field(const std::string& raw)
{
    // Escaping comes first, so the tests below see the text as it will be written.
    std::string value = printable_text(raw);
    // Goes by the first character alone, so a plain "-5" gets the apostrophe too. It is added
    // before the quoting, so =1,2 ends up as "'=1,2" with the quotes around it all.
    if (!value.empty() && std::string_view("=+-@").find(value.front()) != std::string_view::npos) value.insert(0, "'");
    if (value.find_first_of(",\"") == std::string::npos) return value;
    std::string quoted = "\"";
    // A quote within a quoted field is doubled: a"b becomes "a""b".
    for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

// The reason in the user's language, for the messages on standard error; the JSON form has fixed
// words of its own.
std::string skip_reason_text(SkipReason why)
{
    switch (why) {
        case SkipReason::torn:
            return cli_t("cli_report_why_torn");
        case SkipReason::not_json:
            return cli_t("cli_report_why_not_json");
        case SkipReason::impossible:
            return cli_t("cli_report_why_impossible");
        case SkipReason::not_a_record:
            break;
    }
    return cli_t("cli_report_why_not_record");
}

// Builds the text in the order it is read: the summary, then the failures, the ports and the
// releases. Names that come from the records pass through printable_text(), so control characters
// in them do not reach a terminal raw.
std::string line_report_text(const LineReport& r, const ReportInput& input)
{
    std::string text;
    const auto line = [&](const std::string& l) { text += l + "\n"; };
    // `first` and `last` are read without a check in the other branch, so they must be set
    // whenever there are units.
    if (r.units == 0) {
        line(cli_t("cli_report_none"));
    } else {
        line(cli_t("cli_report_units", {{"units", r.units}, {"completed", r.completed}, {"failed", r.failed}}));
        line(cli_t("cli_report_span", {{"first", rfc3339_utc(*r.first)}, {"last", rfc3339_utc(*r.last)}}));
        // The yields are shares of serial numbers, not of units: a board flashed three times
        // counts once in the whole. With no serial numbers at all the percentage is a dash.
        line(cli_t("cli_report_first_pass", {{"percent", share_of(r.first_pass_completed, r.serials)},
                                             {"completed", r.first_pass_completed},
                                             {"serials", r.serials}}));
        line(cli_t("cli_report_final", {{"percent", share_of(r.finally_completed, r.serials)},
                                        {"completed", r.finally_completed},
                                        {"serials", r.serials}}));
        line(cli_t("cli_report_retests",
                   {{"again", r.flashed_again}, {"retried", r.retried_units}, {"retries", r.retries}}));
        line(r.units_per_hour ? cli_t("cli_report_rate", {{"rate", rate_text(*r.units_per_hour)}})
                              : cli_t("cli_report_rate_none"));
    }
    // Outside the branch above, because a line can stop, lose records or leave units unended
    // without one finished unit in the span.
    if (r.line_stops > 0 || r.ports_set_aside > 0)
        line(cli_t("cli_report_line_events", {{"stops", r.line_stops}, {"aside", r.ports_set_aside}}));
    if (input.records_lost > 0) line(cli_t("cli_report_lost", {{"count", input.records_lost}}));
    if (input.started_without_end > 0) line(cli_t("cli_report_unended", {{"count", input.started_without_end}}));
    // Without units there is nothing to put in the tables.
    if (r.units == 0) return text;

    text += "\n";
    if (r.failures.empty()) {
        line(cli_t("cli_report_no_failures"));
    } else {
        line(cli_t("cli_report_failures"));
        std::vector<std::vector<std::string>> rows = {{cli_t("cli_report_col_reason"), cli_t("cli_report_col_units"),
                                                       cli_t("cli_report_col_share"),
                                                       cli_t("cli_report_col_cumulative")}};
        for (const auto& f : r.failures)
            rows.push_back(
                {printable_text(f.reason), std::to_string(f.units), percent_text(f.share), percent_text(f.cumulative)});
        text += table(rows);
    }
    text += "\n";
    line(cli_t("cli_report_ports"));
    // Stations are named only when the ports do not all share one. Comparing each with the first
    // is enough: A, A, B differs at the third. With no ports the loop never runs, so front() is
    // not called on an empty list.
    bool stations = false;
    for (const auto& p : r.ports) stations = stations || p.station != r.ports.front().station;
    std::vector<std::vector<std::string>> rows = {{cli_t("cli_report_col_port"), cli_t("cli_report_col_units"),
                                                   cli_t("cli_report_col_yield"), cli_t("cli_report_col_median"),
                                                   cli_t("cli_report_col_p95"), cli_t("cli_report_col_retried")}};
    for (const auto& p : r.ports)
        rows.push_back({port_name(p, stations), std::to_string(p.units), share_of(p.completed, p.units),
                        seconds_text(p.median_ms), seconds_text(p.p95_ms), std::to_string(p.retried)});
    text += table(rows);
    // Once any unit was flashed from a release; the units flashed from images named one by one
    // are a group of their own.
    if (std::none_of(r.releases.begin(), r.releases.end(), [](const auto& g) { return g.release.has_value(); }))
        return text;
    text += "\n";
    line(cli_t("cli_report_releases"));
    // The same `rows` is filled anew, as the ports' table is already in the text.
    rows = {{cli_t("cli_report_col_release"), cli_t("cli_report_col_key"), cli_t("cli_report_col_units"),
             cli_t("cli_report_col_yield")}};
    for (const auto& g : r.releases)
        rows.push_back({g.release ? printable_text(g.release->version) : cli_t("cli_report_no_release"),
                        g.release ? printable_text(g.release->key) + " (" + printable_text(g.release->key_id) + ")"
                                  : std::string(),
                        std::to_string(g.units), share_of(g.completed, g.units)});
    // Two columns are text here, the release and its key; the counts after them align right.
    text += table(rows, 2);
    return text;
}

// The names go in as they were read, without printable_text(): escaping is left to the JSON
// writer, so a program gets the original text back. The caller gives the exit code, which should
// agree with the outcome worked out here from the skipped lines.
std::string line_report_json(const LineReport& r, const ReportInput& input, int exit_code)
{
    // Made an array from the start, so that an empty list is written as [] and not as null.
    Json failures = Json::array();
    for (const auto& f : r.failures)
        failures.push_back(
            {{"reason", f.reason}, {"units", f.units}, {"share", f.share}, {"cumulative", f.cumulative}});
    Json ports = Json::array();
    for (const auto& p : r.ports)
        ports.push_back({{"station", p.station.empty() ? Json(nullptr) : Json(p.station)},
                         {"port", p.port},
                         {"units", p.units},
                         {"completed", p.completed},
                         {"yield", ratio(p.completed, p.units)},
                         {"median_ms", p.median_ms},
                         {"p95_ms", p.p95_ms},
                         {"retried_units", p.retried}});
    Json releases = Json::array();
    // Reads one field of a group's release through a pointer to member. The group of units without
    // a release gets null for all three.
    const auto named = [](const std::optional<ReportedRelease>& release, std::string ReportedRelease::*field) {
        return release ? Json(*release.*field) : Json(nullptr);
    };
    for (const auto& g : r.releases)
        releases.push_back({{"version", named(g.release, &ReportedRelease::version)},
                            {"key", named(g.release, &ReportedRelease::key)},
                            {"key_id", named(g.release, &ReportedRelease::key_id)},
                            {"units", g.units},
                            {"completed", g.completed},
                            {"yield", ratio(g.completed, g.units)}});
    // Holds the first skipped lines only, up to the reader's limit; "skipped_lines" has the full
    // count. `file` is an index into input.files, whose order must therefore stay as it was when
    // the lines were read.
    Json skipped = Json::array();
    for (const auto& s : input.first_skipped)
        skipped.push_back({{"file", input.files[static_cast<std::size_t>(s.file)]},
                           {"line", s.line},
                           {"why", s.why == SkipReason::torn         ? "torn"
                                   : s.why == SkipReason::not_json   ? "not_json"
                                   : s.why == SkipReason::impossible ? "impossible"
                                                                     : "not_a_record"}});
    // The ordered JSON type keeps the keys in the order written here.
    const Json report = {
        {"report", 1},
        {"program", "halvex-flash"},
        {"version", APP_VERSION},
        {"outcome", input.skipped > 0 ? "lines_skipped" : "reported"},
        {"exit_code", exit_code},
        {"files", input.files},
        {"since", optional_time(input.since)},
        {"until", optional_time(input.until)},
        {"first", optional_time(r.first)},
        {"last", optional_time(r.last)},
        {"units", r.units},
        {"completed", r.completed},
        {"failed", r.failed},
        {"serial_numbers", r.serials},
        {"first_pass_completed", r.first_pass_completed},
        {"first_pass_yield", ratio(r.first_pass_completed, r.serials)},
        {"finally_completed", r.finally_completed},
        {"final_yield", ratio(r.finally_completed, r.serials)},
        {"retests", {{"flashed_again", r.flashed_again}, {"retried_units", r.retried_units}, {"retries", r.retries}}},
        {"units_per_hour", r.units_per_hour ? Json(*r.units_per_hour) : Json(nullptr)},
        {"failures", std::move(failures)},
        {"ports", std::move(ports)},
        {"releases", std::move(releases)},
        {"line_stops", r.line_stops},
        {"ports_set_aside", r.ports_set_aside},
        {"records_lost", input.records_lost},
        {"started_without_end", input.started_without_end},
        {"skipped_lines", input.skipped},
        {"skipped", std::move(skipped)},
    };
    // No indent, so the object stays on one line, and characters beyond ASCII are left as they
    // are. Invalid UTF-8, which a file's name may hold, is replaced; by default dump() would throw
    // on it and there would be no report.
    return json_without_hidden_controls(report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Takes the input rather than the figures: one row for each unit and event in the span, with no
// totals. Each row must give its fifteen fields in the heading's order, as nothing checks them
// against it.
std::string line_report_csv(const ReportInput& input)
{
    // The release's columns come last, so that every column before them keeps its place.
    std::string text =
        "start,end,station,port,serial,result,reason,duration_ms,attempts,file,line,kind,release_version,"
        "release_key,release_key_id\r\n";
    const auto row = [&](const std::vector<std::string>& fields) {
        // Every field goes through csv_field(), the fixed words and numbers too, so no caller
        // needs to think of quoting.
        for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + csv_field(fields[i]);
        text += "\r\n";
    };
    // The units and the line's events in the order read: a stop after the failures that made it.
    const auto unit_row = [&](const ReportedUnit& u) {
        // What a unit lacks is an empty field, never one left out, which would shift the columns
        // after it.
        row({rfc3339_utc(u.start), rfc3339_utc(u.end), u.station, u.port, u.serial.value_or(""),
             u.completed ? "completed" : "failed", u.reason, std::to_string(u.duration_ms), std::to_string(u.attempts),
             input.files[static_cast<std::size_t>(u.file)], std::to_string(u.line), "unit",
             u.release ? u.release->version : "", u.release ? u.release->key : "", u.release ? u.release->key_id : ""});
    };
    // An event has one moment, so it stands as both start and end. The reason column holds its
    // `why`; the fields that only a unit has stay empty.
    const auto event_row = [&](const ReportedLineEvent& e) {
        const bool stop = e.kind == ReportedLineEvent::Kind::line_stop;
        row({rfc3339_utc(e.time), rfc3339_utc(e.time), e.station, e.port, "", "", e.why, "", "",
             input.files[static_cast<std::size_t>(e.file)], std::to_string(e.line),
             stop ? "line_stop" : "port_set_aside", "", "", ""});
    };
    const auto before = [](const auto& a, const auto& b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    };
    auto unit = input.units.begin();
    for (const auto& event : input.line_events) {
        for (; unit != input.units.end() && before(*unit, event); ++unit) unit_row(*unit);
        event_row(event);
    }
    // The units after the last event, or all of them when there was none.
    for (; unit != input.units.end(); ++unit) unit_row(*unit);
    return text;
}
