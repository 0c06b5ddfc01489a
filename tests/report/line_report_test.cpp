// halvex-flash --report over record files made here: yield on the first pass and in the end,
// retests, the failure Pareto, ports, the span, lines that are not records, journal exports, and
// CSV that a spreadsheet takes as data.
#include "tests/support/temp_files.h"

#include "cli/flash.h"
#include "cli/journal.h"
#include "os/platform.h"
#include "os/terminal.h"
#include "texts/texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

#include <climits>
#include <fstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// One flashed unit as a test describes it. The tests fill it by position, as in {"06:20:00", 14,
// "1-1", "A2", "", 2}, so the order of the fields matters and a new one belongs at the end with a
// default. record_of turns it into a record's JSON, lines_of into a line of text, file_with puts
// that text on disk, and report or report_json runs the program over the file.
struct Unit {
    std::string start;  // "HH:MM:SS" on 2026-12-21, UTC
    double seconds;     // its duration
    std::string port;
    std::string serial;  // empty: none
    std::string reason;  // empty: completed
    // Above 1 the unit was retried within its one record. That is not the same as a second record
    // with the same serial number, which counts as flashed again.
    int attempts = 1;
    // Empty leaves the key out of the record, which lets a journal entry's own station apply.
    std::string station = "line1";
    json release = nullptr;  // the record's "release", when it has one
};

// The milliseconds are written out because the report prints its times in this form, so the same
// helper serves for input and for expected values.
std::string at(const std::string& hms) { return "2026-12-21T" + hms + ".000Z"; }

// Adds whole seconds to a time of day; a fraction of a second is cut off. For "07:00:00" and 24
// the total is 25224, which gives 7, 420 % 60 = 0 and 25224 % 60 = 24, so "07:00:24". The hours do
// not wrap at midnight, so a unit has to end on the day it started.
std::string plus(const std::string& hms, double seconds)
{
    const int total = std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 +
                      std::stoi(hms.substr(6, 2)) + static_cast<int>(seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", total / 3600, total / 60 % 60, total % 60);
    return text;
}

// Builds the record with the reason deciding the result: an empty reason gives "completed" and a
// null reason, any other text gives "failed" with that text. An empty serial becomes null, not an
// empty string. Tests that need a damaged or unusual record take this one and change its fields
// afterwards.
json record_of(const Unit& u)
{
    json r = {{"start", at(u.start)},
              {"end", at(plus(u.start, u.seconds))},
              {"port", u.port},
              {"serial", u.serial.empty() ? json(nullptr) : json(u.serial)},
              {"images", json::array()},
              {"stages", json::array()},
              {"result", u.reason.empty() ? "completed" : "failed"},
              {"reason", u.reason.empty() ? json(nullptr) : json(u.reason)},
              {"duration_ms", static_cast<long long>(u.seconds * 1000)},
              {"attempts", u.attempts}};
    // The two optional keys are absent, not null, when the unit has no value for them, which is
    // also how a record without a release looks to the report.
    if (!u.station.empty()) r["station"] = u.station;
    if (!u.release.is_null()) r["release"] = u.release;
    return r;
}

std::string lines_of(const std::vector<Unit>& units)
{
    std::string text;
    // dump() without an indent gives one line and escapes a newline inside a string, so a serial
    // such as "line\nbreak" still takes exactly one line of the file.
    for (const auto& u : units) text += record_of(u).dump() + "\n";
    return text;
}

std::string file_with(const std::string& text, const std::string& name)
{
    const std::string path = temp_dir() + "/" + name;
    // Binary mode keeps "\n" as one byte on Windows too. The stream is a temporary, so it is
    // flushed and closed at the end of this statement and the file is complete before its path is
    // returned. Writing truncates, so a test can use one name again for new content.
    std::ofstream(os::path_from_utf8(path), std::ios::binary) << text;
    return path;
}

// What one run left behind. The code starts at -1, which differs from the exit codes these tests
// expect (0, 2 and 8).
struct Ran {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs flash_main in this process with both output streams going to capture files, and reads them
// back once it has returned. The arguments start at the first option, without a program name.
Ran report(std::vector<std::string> arguments)
{
    CaptureFile out("stdout"), err("stderr");
    FlashIo io;
    io.console.out_fd = out.fd();
    io.console.err_fd = err.fd();
    // Every variable reads as unset, so the environment of the machine that runs the tests cannot
    // change a result.
    io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    Ran ran;
    ran.code = flash_main(arguments, io);
    ran.out = out.text();
    ran.err = err.text();
    // The language is reset after the run, because a run with --language de is followed by runs
    // whose English words are compared.
    set_current_language("en");
    return ran;
}

// Runs the report with --json and parses what it printed. It also expects an empty error stream,
// so it suits inputs with no skipped lines; tests of skipped lines call report themselves. The
// extra arguments, such as a --since, go behind --json.
json report_json(const std::vector<std::string>& files, std::vector<std::string> more = {})
{
    std::vector<std::string> arguments = {"--report"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    arguments.push_back("--json");
    arguments.insert(arguments.end(), more.begin(), more.end());
    const Ran ran = report(arguments);
    EXPECT_EQ(ran.err, "");
    return json::parse(ran.out);
}

// Eight units over two files, chosen so that the counts differ from each other: A1 fails and then
// completes, A2 completes on its second attempt, A4 fails on both stations, and one unit has no
// serial number.
TEST(LineReport, YieldRetestsParetoAndPortsFromSeveralStationsFiles)
{
    // Two stations, one file each, over one hour.
    const std::string first = file_with(lines_of({
                                            {"06:00:00", 10, "1-1", "A1", "start_refused"},
                                            {"06:10:00", 12, "1-1", "A1", ""},     // retested: completed
                                            {"06:20:00", 14, "1-1", "A2", "", 2},  // completed, retried once
                                            {"06:30:00", 16, "1-2", "A3", ""},
                                            {"06:40:00", 30, "1-2", "A4", "device_lost"},
                                        }),
                                        "line1.jsonl");
    const std::string second = file_with(lines_of({
                                             {"06:05:00", 20, "1-1", "A4", "device_lost", 3, "line2"},
                                             {"06:15:00", 22, "1-1", "", "", 1, "line2"},  // no serial number
                                             {"07:00:00", 24, "1-1", "B1", "", 1, "line2"},
                                         }),
                                         "line2.jsonl");
    // Both files go into one run, so A4's records, one in each file, have to be joined by serial
    // number.
    const json r = report_json({first, second});

    EXPECT_EQ(r["outcome"], "reported");
    EXPECT_EQ(r["exit_code"], 0);
    EXPECT_EQ(r["units"], 8);
    EXPECT_EQ(r["completed"], 5);
    EXPECT_EQ(r["failed"], 3);
    // A1, A2, A3, A4, B1 and the unit without a serial number.
    EXPECT_EQ(r["serial_numbers"], 6);
    // First pass: A3, B1 and the one without a serial; A1 failed first, A2 needed a retry, A4 failed.
    EXPECT_EQ(r["first_pass_completed"], 3);
    // The yield is taken over the 6 serial numbers, not over the 8 units.
    EXPECT_DOUBLE_EQ(r["first_pass_yield"].get<double>(), 3.0 / 6);
    // In the end: all but A4, whose last unit failed too.
    EXPECT_EQ(r["finally_completed"], 5);
    // flashed_again counts the further records of a serial number, one for A1 and one for A4.
    // retried_units are the records with more than one attempt, A2 with 2 and A4 with 3, and their
    // retries add up to 1 + 2 = 3.
    EXPECT_EQ(r["retests"], json({{"flashed_again", 2}, {"retried_units", 2}, {"retries", 3}}));
    // Shares are of the 3 failed units, not of all 8: 2/3 for device_lost, then 1/3, with the
    // running sum reaching 1.0. The most frequent reason comes first.
    const json expected_failures = json::parse(R"([
        {"reason":"device_lost","units":2,"share":0.6666666666666666,"cumulative":0.6666666666666666},
        {"reason":"start_refused","units":1,"share":0.3333333333333333,"cumulative":1.0}])");
    EXPECT_EQ(r["failures"], expected_failures);
    // From the first start (06:00:00) to the last end (07:00:24).
    EXPECT_EQ(r["first"], at("06:00:00"));
    EXPECT_EQ(r["last"], at("07:00:24"));
    // The span is 3624 seconds, so the rate is 8 * 3600 / 3624, about 7.95 an hour. A tolerance is
    // used because the order of the divisions can change the last bit.
    EXPECT_NEAR(r["units_per_hour"].get<double>(), 8 / (3624.0 / 3600), 1e-9);

    // Port 1-1 exists on both stations and must stay two rows, so a port is told apart by station
    // and name together. The size is asserted first because the lines below index into the array.
    ASSERT_EQ(r["ports"].size(), 3u);
    const json& p11 = r["ports"][0];
    EXPECT_EQ(p11["station"], "line1");
    EXPECT_EQ(p11["port"], "1-1");
    EXPECT_EQ(p11["units"], 3);
    EXPECT_EQ(p11["completed"], 2);
    // The durations are 10, 12 and 14 seconds, the first from the failed unit. Completed units
    // alone would give 13000, so this value shows that a failed unit's duration counts.
    EXPECT_EQ(p11["median_ms"], 12000);
    // With so few units the 95th percentile is the longest duration.
    EXPECT_EQ(p11["p95_ms"], 14000);
    EXPECT_EQ(p11["retried_units"], 1);
    EXPECT_EQ(r["ports"][1]["port"], "1-2");
    EXPECT_EQ(r["ports"][1]["median_ms"], 23000);  // the mean of the middle two of 16 and 30
    const json& line2 = r["ports"][2];
    EXPECT_EQ(line2["station"], "line2");
    EXPECT_EQ(line2["units"], 3);
    EXPECT_EQ(line2["p95_ms"], 24000);
}

// Each case mixes good lines with a doubtful one and runs the report twice, as text and as JSON,
// which must agree on the exit code and on what was skipped. A skipped line changes the exit code
// to 8 but does not stop the report.
TEST(LineReport, LinesThatAreNotRecordsAreSkippedNamedAndCountedAndTheReportStillComesOut)
{
    const std::string good = lines_of({{"06:00:00", 10, "1-1", "S1", ""}});
    // A record with some of its fields changed.
    const auto changed = [](const json& fields) {
        // The record starts out valid, so whatever update replaces is the sole cause of the line
        // being skipped.
        json r = record_of({"06:00:00", 10, "1-2", "S2", ""});
        r.update(fields);
        return r;
    };
    const auto line_of = [](const json& object) { return object.dump() + "\n"; };
    // A journal export's entry of an ended unit, with `record`.
    const auto journal_end = [&](const json& record) {
        // A journal's JSON export writes its fields as strings, the timestamp in microseconds
        // since 1970 among them. The record is therefore JSON inside a JSON string: dump() here
        // makes the inner text and line_of escapes it once more.
        return line_of({{"__REALTIME_TIMESTAMP", "1797832800000000"},
                        {"MESSAGE_ID", std::string(JOURNAL_UNIT_COMPLETED)},
                        {"HALVEX_UNIT", "k-9"},
                        {"HALVEX_RECORD", record.dump()}});
    };
    // The line numbers in named start at 1 and count within the file. An empty list goes with
    // skipped = 0.
    struct Case {
        const char* name;
        std::string text;
        long long skipped;
        std::vector<std::pair<long long, std::string>> named;  // line, why
    };
    // The limits are tested from both sides. 00:30 at +01:00 on 1970-01-01 is 23:30 UTC the day
    // before, and 23:30 at -01:00 on 9999-12-31 is 00:30 UTC in the year 10000, so both are out
    // although their written dates look possible. The last case sits exactly on the limits and is
    // accepted: the first and last millisecond, 10^12 ms and 0 records lost. Its duration need not
    // match the time between its start and end.
    const std::vector<Case> cases = {
        {"a power cut's torn last line", good + R"({"start":"2026-12-21T06:0)", 1, {{2, "torn"}}},
        {"another program's text", "Starting the line...\n" + good, 1, {{1, "not_json"}}},
        {"JSON that is not a record",
         good +
             R"({"event":"start","schema":1})"
             "\n" +
             good,
         1,
         {{2, "not_a_record"}}},
        {"a record with a result of no kind",
         R"({"start":"2026-12-21T06:00:00Z","end":"2026-12-21T06:00:01Z","port":"1-1","result":"maybe","duration_ms":1})"
         "\n" +
             good,
         1,
         {{1, "not_a_record"}}},
        {"blank lines and a last record without its newline",
         "\n" + good + "\n" + good.substr(0, good.size() - 1),
         0,
         {}},
        // Impossible records: a clock set wrong, a hand-edited line.
        {"a start before 1970",
         good + line_of(changed({{"start", "1969-12-31T23:59:59.999Z"}})),
         1,
         {{2, "impossible"}}},
        {"a start before 1970 by its offset",
         line_of(changed({{"start", "1970-01-01T00:30:00+01:00"}})) + good,
         1,
         {{1, "impossible"}}},
        {"an end after 9999-12-31 by its offset",
         good + line_of(changed({{"start", "9999-12-31T23:00:00Z"}, {"end", "9999-12-31T23:30:00-01:00"}})),
         1,
         {{2, "impossible"}}},
        {"an end before its start",
         good + line_of(changed({{"end", "2026-12-21T05:59:59.999Z"}})),
         1,
         {{2, "impossible"}}},
        {"a negative duration", good + line_of(changed({{"duration_ms", -1}})), 1, {{2, "impossible"}}},
        {"a duration above 10^12 ms",
         good + line_of(changed({{"duration_ms", 1000000000001LL}})),
         1,
         {{2, "impossible"}}},
        {"the largest duration a number holds",
         good + line_of(changed({{"duration_ms", LLONG_MAX}})),
         1,
         {{2, "impossible"}}},
        {"records lost below 0", good + line_of(changed({{"records_lost_before", -1}})), 1, {{2, "impossible"}}},
        {"a journal's end entry with an impossible record",
         good + journal_end(changed({{"duration_ms", -5}})),
         1,
         {{2, "impossible"}}},
        {"the first and the last times, the longest duration",
         good + line_of(changed({{"start", "1970-01-01T00:00:00.000Z"},
                                 {"end", "9999-12-31T23:59:59.999Z"},
                                 {"duration_ms", 1000000000000LL},
                                 {"records_lost_before", 0}})),
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file_with(c.text, "mixed.jsonl");
        const Ran text = report({"--report", path});
        // Lines skipped have an exit code of their own, apart from 0 for a full report and 2 for a
        // refused one.
        EXPECT_EQ(text.code, c.skipped ? 8 : 0);
        EXPECT_NE(text.out.find("Units: "), std::string::npos) << "the report comes out";
        // The text form names the place as path:line: and puts the reason in words; the exact
        // reason code is checked in the JSON below.
        for (const auto& [line, why] : c.named)
            EXPECT_NE(text.err.find(path + ":" + std::to_string(line) + ": "), std::string::npos) << text.err;
        if (c.skipped)
            EXPECT_NE(text.err.find(std::to_string(c.skipped) + " lines were not records"), std::string::npos);
        else
            EXPECT_EQ(text.err, "");

        const Ran as_json = report({"--report", path, "--json"});
        EXPECT_EQ(as_json.code, text.code);
        const json r = json::parse(as_json.out);
        EXPECT_EQ(r["skipped_lines"], c.skipped);
        EXPECT_EQ(r["outcome"], c.skipped ? "lines_skipped" : "reported");
        // Asserted, not expected, since the loop below uses the same index for both lists and
        // would read past the shorter one.
        ASSERT_EQ(r["skipped"].size(), c.named.size());
        for (std::size_t i = 0; i < c.named.size(); ++i) {
            EXPECT_EQ(r["skipped"][i]["file"], path);
            EXPECT_EQ(r["skipped"][i]["line"], c.named[i].first);
            EXPECT_EQ(r["skipped"][i]["why"], c.named[i].second);
        }
    }
    // Many foreign lines: each counted, the first hundred named.
    std::string noise = good;
    // 250 lines are skipped in all; 100 are named one by one, which leaves 150 for the closing
    // line.
    for (int i = 0; i < 250; ++i) noise += "noise\n";
    const Ran ran = report({"--report", file_with(noise, "noise.jsonl")});
    EXPECT_EQ(ran.code, 8);
    EXPECT_NE(ran.err.find("and 150 more lines skipped"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("250 lines were not records"), std::string::npos);
}

// The span is half open: a unit that starts exactly at --since is in, one that starts exactly at
// --until is out. A unit's start decides, not its end.
TEST(LineReport, SinceAndUntilKeepTheUnitsThatStartedWithinTheSpan)
{
    const std::string path = file_with(lines_of({{"06:00:00", 10, "1-1", "S1", ""},
                                                 {"07:00:00", 10, "1-1", "S2", ""},
                                                 {"08:00:00", 10, "1-1", "S3", "not_back"}}),
                                       "span.jsonl");
    struct Case {
        std::vector<std::string> span;
        long long units;
    };
    // The units start at 06:00, 07:00 and 08:00. 08:30 at +02:00 is 06:30 UTC and so keeps two of
    // them. The case with "=" also has a small t and z and a fraction of a second, all of which
    // are accepted; an empty result is a report of 0 units, not an error.
    const std::vector<Case> cases = {
        {{}, 3},
        {{"--since", "2026-12-21T07:00:00Z"}, 2},
        {{"--until", "2026-12-21T07:00:00Z"}, 1},  // until is not included
        {{"--since", "2026-12-21T06:30:00Z", "--until", "2026-12-21T07:30:00Z"}, 1},
        {{"--since", "2026-12-21T08:30:00+02:00"}, 2},  // 06:30 UTC
        {{"--since=2026-12-21t06:59:59.5z"}, 2},
        {{"--since", "2027-01-01T00:00:00Z"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.span));
        const json r = report_json({path}, c.span);
        EXPECT_EQ(r["units"], c.units);
    }
    // A unit of the year 2500 (a clock set wrong) is a record of its time: not one of 1900 to 1950.
    json far = record_of({"06:00:00", 10, "1-1", "S4", ""});
    // 64-bit nanoseconds since 1970 run out in the year 2262. A time in 2500 held that way would
    // wrap by about 584.5 years to about 1915, which is inside the span from 1900 to 1950 asked
    // for next.
    far["start"] = "2500-01-01T00:00:00.000Z";
    far["end"] = "2500-01-01T00:00:10.000Z";
    const std::string far_path = file_with(far.dump() + "\n", "far.jsonl");
    EXPECT_EQ(report_json({far_path}, {"--since", "1900-01-01T00:00:00Z", "--until", "1950-01-01T00:00:00Z"})["units"],
              0);
    const json in_2500 = report_json({far_path}, {"--since", "2400-01-01T00:00:00Z"});
    EXPECT_EQ(in_2500["units"], 1);
    // With --since given, the span begins there and not at the first unit. No --until was given,
    // so it still closes with the last unit's end.
    EXPECT_EQ(in_2500["first"], "2400-01-01T00:00:00.000Z");
    EXPECT_EQ(in_2500["last"], "2500-01-01T00:00:10.000Z");
    // The span reported on is the one asked for, and so is the rate.
    const json r = report_json({path}, {"--since", "2026-12-21T06:00:00Z", "--until", "2026-12-21T10:00:00Z"});
    // 3 units over the 4 hours asked for give 0.75. Measured from the first start to the last end,
    // a little over 2 hours, the rate would be nearly twice that.
    EXPECT_DOUBLE_EQ(r["units_per_hour"].get<double>(), 3.0 / 4);
    EXPECT_EQ(r["first"], at("06:00:00"));
    // Each of these is refused before a report: words, a date without a time, a day that February
    // lacks, a time without an offset or Z, and a span whose two ends are equal and which could
    // hold no unit.
    for (const auto& wrong : std::vector<std::vector<std::string>>{
             {"--since", "yesterday"},
             {"--since", "2026-12-21"},
             {"--since", "2026-02-30T00:00:00Z"},
             {"--until", "2026-12-21T06:00:00"},
             {"--since", "2026-12-21T07:00:00Z", "--until", "2026-12-21T07:00:00Z"},
         }) {
        std::vector<std::string> arguments = {"--report", path};
        arguments.insert(arguments.end(), wrong.begin(), wrong.end());
        EXPECT_EQ(report(arguments).code, 2) << testing::PrintToString(wrong);
    }
}

// A tiny reader of what a spreadsheet reads: RFC 4180 fields, quoted or not.
std::vector<std::vector<std::string>> csv_rows(const std::string& text)
{
    // One row with one empty field is there from the start, so rows.back().back() is valid before
    // the first character is read.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote, and the index moves past the
            // second. The text "a""b" reads as a"b. This check has to come before the one for a
            // closing quote, which would otherwise end the field at the first of the two.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                // Leaves the field open: what follows up to the comma or the line end is still
                // added to it.
                quoted = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // A row ends at CR LF outside quotes. A lone CR or LF falls through and becomes part
            // of the field, so output with bare newlines would come back as too few rows.
            rows.emplace_back(1);
            ++i;
        } else {
            rows.back().back() += c;
        }
    }
    // The CR LF that ends the last row has already opened another one holding a single empty
    // field. It is dropped here, and empty text gives no rows at all.
    if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
    return rows;
}

// Serial numbers come from outside, and a spreadsheet runs a cell that begins like a formula. The
// output is read back through csv_rows, so the cells are compared as the spreadsheet would hold
// them, after the quoting is undone.
TEST(LineReport, CsvHasOneRowAUnitThatASpreadsheetTakesAsData)
{
    struct Case {
        std::string serial;
        std::string cell;  // as the spreadsheet holds it
    };
    // Three treatments show here. A leading =, +, - or @ gets an apostrophe before it, control
    // characters become \x and two hex digits, and a comma stays as it is because quoting covers
    // it. The leading tab turns into a backslash sequence, so it needs no apostrophe.
    const std::vector<Case> cases = {
        {"HX0042", "HX0042"},
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"a,b", "a,b"},
        {"line\nbreak", "line\\x0abreak"},
        {"\x1b[2Jwiped", "\\x1b[2Jwiped"},
        {"\tTAB", "\\x09TAB"},
    };
    std::vector<Unit> units;
    for (const auto& c : cases) units.push_back({"06:00:00", 10, "1-1", c.serial, ""});
    const Ran ran = report({"--report", file_with(lines_of(units), "hostile.jsonl"), "--csv"});
    EXPECT_EQ(ran.code, 0);
    const auto rows = csv_rows(ran.out);
    // One row for the header and one for each unit. The serial with a newline in it would add a
    // row if the newline got through unescaped.
    ASSERT_EQ(rows.size(), cases.size() + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"start", "end", "station", "port", "serial", "result", "reason",
                                                 "duration_ms", "attempts", "file", "line", "kind", "release_version",
                                                 "release_key", "release_key_id"}));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Asserted because the checks below index up to column 12.
        ASSERT_EQ(rows[i + 1].size(), 15u) << i;
        EXPECT_EQ(rows[i + 1][11], "unit");
        EXPECT_EQ(rows[i + 1][12], "") << "no release";
        EXPECT_EQ(rows[i + 1][4], cases[i].cell) << i;
        EXPECT_EQ(rows[i + 1][0], at("06:00:00"));
        EXPECT_EQ(rows[i + 1][5], "completed");
        // The line column is the record's line in its input file, counted from 1. Each unit took
        // one line, so unit i is on line i + 1.
        EXPECT_EQ(rows[i + 1][10], std::to_string(i + 1));
    }
}

// The manifest hash is the same for every release made here, so the groups in the test below are
// told apart by version and key alone.
json release_of(const std::string& version, const std::string& key, const std::string& key_id)
{
    return {{"version", version}, {"manifest_sha256", std::string(64, 'c')}, {"key", key}, {"key_id", key_id}};
}

// The yield of each release, in the order each was first flashed, with the key that signed it: a
// development key on a production line shows. Units flashed from images named one by one (and
// records from before releases) are a group of their own.
TEST(LineReport, EachReleaseHasItsYieldAndItsKey)
{
    const json production = release_of("2.4.0", "Production line 2026", "ADBA1F868E6EAA96");
    // The name holds an escape sequence and U+202E, which reverses the direction of the text after
    // it. The JSON report must carry both unchanged, while the table and the CSV must show them as
    // escapes.
    const json development = release_of("2.4.1", "dev\x1b[2J\u202e", "04DE1A84A81E403A");
    // Shares its version with the development release and its key with the production one. It must
    // still be a group of its own, so neither value is enough to identify a release.
    const json next = release_of("2.4.1", "Production line 2026", "ADBA1F868E6EAA96");
    const std::vector<Unit> units = {
        {"06:00:00", 10, "1-1", "A1", "", 1, "line1", production},
        {"06:10:00", 10, "1-1", "A2", "device_lost", 1, "line1", production},
        {"06:20:00", 10, "1-1", "A3", ""},
        {"06:30:00", 10, "1-2", "A4", "", 1, "line1", development},
        {"06:40:00", 10, "1-2", "A5", "", 1, "line1", next},
        {"06:50:00", 10, "1-2", "A6", "not_back", 1, "line1", next},
        {"07:00:00", 10, "1-2", "A7", "", 1, "line1", next},
    };
    const std::string path = file_with(lines_of(units), "releases.jsonl");
    const json r = report_json({path});
    // Yields count units: 1 of 2, 1 of 1, 1 of 1 and 2 of 3. The unit without a release comes
    // second because it was flashed third, after both units of 2.4.0.
    EXPECT_EQ(r["releases"], json::parse(R"([
        {"version":"2.4.0","key":"Production line 2026","key_id":"ADBA1F868E6EAA96","units":2,"completed":1,"yield":0.5},
        {"version":null,"key":null,"key_id":null,"units":1,"completed":1,"yield":1.0},
        {"version":"2.4.1","key":"dev\u001b[2J\u202e","key_id":"04DE1A84A81E403A","units":1,"completed":1,"yield":1.0},
        {"version":"2.4.1","key":"Production line 2026","key_id":"ADBA1F868E6EAA96","units":3,"completed":2,
         "yield":0.6666666666666666}])"));

    const Ran text = report({"--report", path});
    EXPECT_EQ(text.code, 0);
    // Takes everything from the heading to the end of the output, so the comparison also requires
    // this table to be the last thing printed. If the heading is absent, substr throws and the
    // test fails.
    const std::string table = text.out.substr(text.out.find("By release:\n"));
    const std::vector<std::string> rows = {
        "By release:",
        "  release  key                                      units    yield",
        "  2.4.0    Production line 2026 (ADBA1F868E6EAA96)      2   50.0 %",
        "  (none)                                                1  100.0 %",
        "  2.4.1    dev\\x1b[2J\\u202e (04DE1A84A81E403A)          1  100.0 %",
        "  2.4.1    Production line 2026 (ADBA1F868E6EAA96)      3   66.7 %",
    };
    std::string expected;
    for (const auto& row : rows) expected += row + "\n";
    EXPECT_EQ(table, expected) << text.out;
    // No release at all: no table of releases.
    const Ran none = report({"--report", file_with(lines_of({{"06:00:00", 10, "1-1", "N1", ""}}), "none.jsonl")});
    EXPECT_EQ(none.out.find("By release:"), std::string::npos) << none.out;
    // The JSON form keeps its list even here, with the one group whose version and key are null,
    // where the text form leaves the table out.
    EXPECT_EQ(report_json({file_with(lines_of({{"06:00:00", 10, "1-1", "N1", ""}}), "none.jsonl")})["releases"],
              json::parse(R"([{"version":null,"key":null,"key_id":null,"units":1,"completed":1,"yield":1.0}])"));

    const auto csv = csv_rows(report({"--report", path, "--csv"}).out);
    ASSERT_EQ(csv.size(), units.size() + 1);
    EXPECT_EQ(csv[1][12], "2.4.0");  // after the row's kind
    EXPECT_EQ(csv[1][13], "Production line 2026");
    EXPECT_EQ(csv[1][14], "ADBA1F868E6EAA96");
    // Row 0 is the header, so row 3 is A3, the unit without a release, and row 4 is A4 with the
    // development key.
    EXPECT_EQ(csv[3][12], "");
    EXPECT_EQ(csv[4][13], "dev\\x1b[2J\\u202e") << "escaped for a spreadsheet";
}

// A unit another program was flashing is among the failures, but no pass of its serial number
// and no duration of its port.
TEST(LineReport, AUnitHeldByAnotherProgramIsNoAttempt)
{
    // Two records share the serial Z1, and the first failed with in_use after 0 seconds.
    const json r = report_json({file_with(lines_of({
                                              {"06:00:00", 0, "1-1", "Z1", "in_use"},
                                              {"06:10:00", 12, "1-1", "Z1", ""},
                                          }),
                                          "held.jsonl")});
    EXPECT_EQ(r["units"], 2);
    EXPECT_EQ(r["failed"], 1);
    EXPECT_EQ(r["failures"][0]["reason"], "in_use");
    EXPECT_EQ(r["serial_numbers"], 1);
    // Z1 passes on its first real attempt. Had the held unit counted as a pass, this would be 0
    // and flashed_again would be 1.
    EXPECT_EQ(r["first_pass_completed"], 1);
    EXPECT_EQ(r["retests"]["flashed_again"], 0);
    // The mean of 0 and 12000 would be 6000; the held unit's zero is left out.
    EXPECT_EQ(r["ports"][0]["median_ms"], 12000);
}

// In a journal export a unit's start and end are separate entries, joined by HALVEX_UNIT. An end
// entry brings the record; a start entry without an end is counted on its own and adds no unit.
TEST(LineReport, JournalExportsGiveTheirUnitsAndTheStartsThatNeverEnded)
{
    const auto entry = [](std::string_view id, const std::string& unit, const std::string& record = "") {
        json e = {{"__REALTIME_TIMESTAMP", "1797832800000000"},  // 2026-12-21T06:00:00Z
                  {"MESSAGE_ID", std::string(id)},
                  {"SYSLOG_IDENTIFIER", "halvex-flash"},
                  {"HALVEX_STATION", "line7"},
                  {"HALVEX_UNIT", unit}};
        // Start entries are made without a record and then lack the field altogether.
        if (!record.empty()) e["HALVEX_RECORD"] = record;
        return e.dump() + "\n";
    };
    Unit done{"06:00:00", 10, "1-1", "J1", ""};
    done.station = "";  // older records: the entry's station stands in
    Unit failed{"06:01:00", 10, "1-2", "J2", "write_failed", 1, ""};
    // Of the four units started, k-1, k-2 and k-4 have an end and k-3 has none. That gives 3 units
    // below, one of them failed, and 1 started without an end.
    std::string text = entry(JOURNAL_UNIT_STARTED, "k-1") + entry(JOURNAL_UNIT_STARTED, "k-2") +
                       entry(JOURNAL_UNIT_COMPLETED, "k-1", record_of(done).dump()) +
                       // A power cut: k-3 started and its end never came.
                       entry(JOURNAL_UNIT_STARTED, "k-3") + entry(JOURNAL_UNIT_FAILED, "k-2", record_of(failed).dump());
    // Collected journals need not be in order: k-4's end comes before its start.
    text += entry(JOURNAL_UNIT_COMPLETED, "k-4", record_of({"06:02:00", 10, "1-1", "J3", "", 1, ""}).dump()) +
            entry(JOURNAL_UNIT_STARTED, "k-4");
    // The station's own output is in the same export, under the same identifier: not units, and
    // no lines lost either.
    const json said = {{"__REALTIME_TIMESTAMP", "1797832800000001"},
                       {"SYSLOG_IDENTIFIER", "halvex-flash"},
                       {"MESSAGE", "[1-1] Stage 1 of 1: 42%"}};
    text = said.dump() + "\n" + text + said.dump() + "\n";
    const json r = report_json({file_with(text, "journal.json")});
    EXPECT_EQ(r["units"], 3);
    EXPECT_EQ(r["failed"], 1);
    EXPECT_EQ(r["started_without_end"], 1);
    EXPECT_EQ(r["skipped_lines"], 0);
    EXPECT_EQ(r["exit_code"], 0);
    // The records carry no station here, so line7 can have come from the journal entries alone.
    EXPECT_EQ(r["ports"][0]["station"], "line7");

    const Ran ran = report({"--report", file_with(text, "journal.json")});
    EXPECT_NE(ran.out.find("Units that started and never ended (journal): 1"), std::string::npos) << ran.out;
}

// The line's own records, a stop and a port set aside, from record files and from journal exports:
// counted as such, in the span asked for, never as lines skipped, and never as units.
TEST(LineReport, LineStopsAndPortsSetAsideAreCountedAndNoUnits)
{
    // Makes the record of a line stop or of a port set aside. It has a kind and a single time
    // where a unit's record has a start, an end and a result; the port is left out for a stop,
    // which concerns the whole line.
    const auto event = [](const std::string& kind, const std::string& hms, const std::string& port = "") {
        json e = {{"kind", kind}, {"time", at(hms)}, {"station", "line1"}};
        if (!port.empty()) e["port"] = port;
        e["why"] = kind == "line_stop" ? "failures_in_a_row" : "port_failures";
        e["failures"] = 2;
        e["message"] = "words";
        return e;
    };
    json lost_stop = event("line_stop", "06:30:00");
    // The count of lost lines is honoured on an event as it is on a unit's record.
    lost_stop["records_lost_before"] = 1;  // a unit's line lost before it
    const std::string records =
        lines_of({{"06:00:00", 10, "1-1", "E1", "device_lost"}, {"06:01:00", 10, "1-2", "E2", "device_lost"}}) +
        event("port_set_aside", "06:01:10", "1-2").dump() + "\n" + event("line_stop", "06:01:10").dump() + "\n" +
        lines_of({{"06:20:00", 10, "1-1", "E3", ""}}) + lost_stop.dump() + "\n";
    const std::string file = file_with(records, "events.jsonl");
    // A journal export of another station: its stop's and set-aside's entries carry their records,
    // its batch's none.
    const auto entry = [](std::string_view id, const json& record) {
        json e = {{"__REALTIME_TIMESTAMP", "1797832800000000"},
                  {"MESSAGE_ID", std::string(id)},
                  {"SYSLOG_IDENTIFIER", "halvex-flash"},
                  {"HALVEX_STATION", "line9"}};
        // A null record leaves the field out, as for the batch entry below, which must then be
        // passed over without counting as a skipped line.
        if (!record.is_null()) e["HALVEX_RECORD"] = record.dump();
        return e.dump() + "\n";
    };
    json journal_stop = event("line_stop", "06:40:00");
    journal_stop.erase("station");  // the entry's station stands in
    const std::string journal =
        file_with(entry(JOURNAL_PORT_SET_ASIDE, event("port_set_aside", "06:40:00", "2-1")) +
                      entry(JOURNAL_LINE_STOPPED, journal_stop) + entry(JOURNAL_BATCH_COMPLETE, nullptr),
                  "events-journal.json");

    const json r = report_json({file, journal});
    EXPECT_EQ(r["units"], 3);
    // Two stops come from the record file and one from the journal. The ports set aside are one
    // from each.
    EXPECT_EQ(r["line_stops"], 3);
    EXPECT_EQ(r["ports_set_aside"], 2);
    EXPECT_EQ(r["records_lost"], 1);
    EXPECT_EQ(r["skipped_lines"], 0);
    EXPECT_EQ(r["exit_code"], 0);
    // The stop at 06:01:10 is inside the span and the one at 06:30:00 is not, so events are
    // filtered by their time as units are by their start.
    EXPECT_EQ(report_json({file}, {"--until", at("06:25:00")})["line_stops"], 1);

    const Ran text = report({"--report", file});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("Units: 3 (completed 1, failed 2)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Line stops: 2, ports set aside: 1\n"), std::string::npos) << text.out;
    const Ran none = report({"--report", file_with(lines_of({{"06:00:00", 10, "1-1", "E1", ""}}), "plain.jsonl")});
    EXPECT_EQ(none.out.find("Line stops"), std::string::npos) << "said only when there are some";

    // The CSV has a row of its own kind for each, in the order read, after the failures behind it.
    const auto rows = csv_rows(report({"--report", file, journal, "--csv"}).out);
    std::vector<std::string> kinds, reasons;
    // Starts at 1 to pass the header, so kinds[i] and reasons[i] belong to rows[i + 1]: index 2 in
    // the lists below is rows[3].
    for (std::size_t i = 1; i < rows.size(); ++i) {
        kinds.push_back(rows[i][11]);
        reasons.push_back(rows[i][6]);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"unit", "unit", "port_set_aside", "line_stop", "unit", "line_stop",
                                               "port_set_aside", "line_stop"}));
    EXPECT_EQ(reasons[2], "port_failures");
    EXPECT_EQ(reasons[3], "failures_in_a_row");
    EXPECT_EQ(rows[3][3], "1-2");
    EXPECT_EQ(rows[3][0], at("06:01:10"));
    // The last row is the journal's stop, whose record had its station erased; the entry's line9
    // fills the column.
    EXPECT_EQ(rows[8][2], "line9");

    // A kind no report knows, or an event without its time, is no record.
    const Ran odd = report({"--report", file_with(json({{"kind", "line_paused"}, {"time", at("06:00:00")}}).dump() +
                                                      "\n" + json({{"kind", "line_stop"}}).dump() + "\n",
                                                  "odd.jsonl")});
    // Both lines are valid JSON with a kind and are still skipped: the first has a kind that is
    // not known, the second lacks its time.
    EXPECT_EQ(odd.code, 8);
    EXPECT_NE(odd.err.find("odd.jsonl:1: not a unit's record; skipped"), std::string::npos) << odd.err;
    EXPECT_NE(odd.err.find("odd.jsonl:2: not a unit's record; skipped"), std::string::npos) << odd.err;
}

TEST(LineReport, RecordLinesThatStationsCouldNotWriteAreCounted)
{
    // The loss is told by the next line that could be written, so the record for L2 reports the 2
    // lines missing before it.
    json later = record_of({"06:10:00", 10, "1-1", "L2", ""});
    later["records_lost_before"] = 2;
    const std::string path =
        file_with(lines_of({{"06:00:00", 10, "1-1", "L1", ""}}) + later.dump() + "\n", "lost.jsonl");
    EXPECT_EQ(report_json({path})["records_lost"], 2);
    EXPECT_NE(report({"--report", path}).out.find("Record lines lost (as later lines tell): 2"), std::string::npos);
    // Counts as large as a number holds add up to the largest, not round to below zero.
    later["records_lost_before"] = LLONG_MAX;
    // Two records with LLONG_MAX each would overflow a plain signed sum; the total has to stop at
    // LLONG_MAX.
    EXPECT_EQ(report_json({file_with(later.dump() + "\n" + later.dump() + "\n", "lost-most.jsonl")})["records_lost"],
              LLONG_MAX);
}

TEST(LineReport, TheTablesSpeakTheRunsLanguage)
{
    const std::string path = file_with(
        lines_of({{"06:00:00", 10, "1-1", "T1", ""}, {"06:30:00", 20, "2-1", "T2", "start_refused"}}), "table.jsonl");
    const Ran english = report({"--report", path});
    EXPECT_EQ(english.code, 0);
    // The span is 06:00:00 to 06:30:20, 1820 seconds, so 2 units give 3.96 an hour, printed as
    // 4.0. The yield's text is matched without its closing part, which leaves the words after "1
    // of 2" free to change.
    for (const char* part :
         {"Units: 2 (completed 1, failed 1)", "First-pass yield: 50.0 % (1 of 2",
          "Failures by reason:", "start_refused", "100.0 %", "By port:", "1-1", "10.0 s", "Units per hour: 4.0"})
        EXPECT_NE(english.out.find(part), std::string::npos) << part << "\n" << english.out;
    const Ran german = report({"--report", path, "--language", "de"});
    // Times keep one form in each language; the headings must not stay English.
    EXPECT_NE(german.out.find("2026-12-21T06:00:00.000Z"), std::string::npos);
    EXPECT_EQ(german.out.find("Failures by reason:"), std::string::npos) << german.out;
    EXPECT_EQ(german.out.find("Units: "), std::string::npos);

    // A file without records is a valid input: exit code 0 and a sentence in place of the tables.
    const Ran empty = report({"--report", file_with("", "empty.jsonl")});
    EXPECT_EQ(empty.code, 0);
    EXPECT_NE(empty.out.find("No units in the records."), std::string::npos);
}

TEST(LineReport, WhatIsNotAReportIsRefused)
{
    const std::string path = file_with("", "refused.jsonl");
    // The readable file comes first, so this also shows that its part is not printed before the
    // missing one is noticed.
    const Ran missing = report({"--report", path, temp_dir() + "/no-such.jsonl"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("no-such.jsonl"), std::string::npos);
    EXPECT_EQ(missing.out, "") << "no report from a part of the files";
    // Refused are --report without a file, given twice, with --main, --station or --retries, or
    // with two output forms at once, and also --csv or --since where no --report is asked for.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--report"},
             {"--report", path, "--main", path},
             {"--report", path, "--station"},
             {"--report", path, "--retries", "1"},
             {"--report", path, "--csv", "--json"},
             {"--csv", "--main", path},
             {"--since", "2026-12-21T06:00:00Z", "--main", path},
             {"--report", path, "--report", path},
         })
        EXPECT_EQ(report(arguments).code, 2) << testing::PrintToString(arguments);
}

// A file's name reaches the terminal escaped, as a device's bytes do.
TEST(LineReport, FileNamesReachTheTerminalEscaped)
{
    const Ran ran = report({"--report", temp_dir() + "/no-such-\x1b[2J.jsonl"});
    EXPECT_EQ(ran.code, 2);
    // The readable part of the name must survive the escaping, so that the message still tells
    // which file it means.
    EXPECT_NE(ran.err.find("no-such-"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find('\x1b'), std::string::npos) << ran.err;
}

#ifndef _WIN32
// A report that does not reach its reader is no report: said, and not exit status 0.
TEST(LineReport, AReportThatCannotBeWrittenIsSaid)
{
    const std::string path = file_with(record_of({"06:00:00", 10, "1-1", "S1", ""}).dump() + "\n", "one.jsonl");
    // The empty form is the plain text report; all three forms must notice the failed write.
    for (const std::vector<std::string>& form : {std::vector<std::string>{}, {"--json"}, {"--csv"}}) {
        std::vector<std::string> arguments = {"--report", path};
        arguments.insert(arguments.end(), form.begin(), form.end());
        CaptureFile err("stderr");
        // Linux's /dev/full opens normally and fails each write with "no space left", so the error
        // appears while the report is being written and not before. The helper report() cannot be
        // used here because it captures standard output itself.
        const int full = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        FlashIo io;
        io.console.out_fd = full;
        io.console.err_fd = err.fd();
        io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        EXPECT_EQ(flash_main(arguments, io), 2) << testing::PrintToString(form);
        ::close(full);
        EXPECT_NE(err.text().find("cannot write the report"), std::string::npos) << err.text();
    }
}
#endif

#ifndef _WIN32
// A report of a FIFO, or of a pipe, whose writer keeps it open waits for its input for ever: a stop
// signal ends it at once, with 128 plus the signal's number and no report. In a child process,
// through the real signal handling, and killed if it does not end in time.
TEST(LineReport, AStopSignalEndsAReportThatWaitsForItsInput)
{
    // The expected code is 128 plus the signal's number: 143 for SIGTERM (15), 130 for SIGINT (2)
    // and 129 for SIGHUP (1).
    struct Case {
        const char* name;
        int signal;
        bool fifo;  // else standard input, a pipe
        int code;
    };
    const Case cases[] = {
        {"SIGTERM, reading a FIFO", SIGTERM, true, 143},
        {"SIGINT, reading a pipe", SIGINT, false, 130},
        {"SIGHUP, reading a FIFO", SIGHUP, true, 129},
    };
    const std::string record = record_of({"06:00:00", 10, "1-1", "F1", ""}).dump() + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The signal's number makes the name differ from case to case. One left by an earlier run
        // is removed first, as mkfifo fails when the path exists.
        const std::string fifo = temp_dir() + "/report-" + std::to_string(c.signal) + ".fifo";
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // ready carries one byte from the child once it watches its signals; input is the pipe
        // that serves as the child's standard input in the case without a FIFO.
        int ready[2], input[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(input), 0);
        // Created before the fork, so the child inherits the descriptors and the parent can read
        // what the child wrote.
        CaptureFile out("stdout"), err("stderr");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Static, so the lambda below can use it without a capture, and it lives as long as
            // the process while a signal may still arrive.
            static ServiceInbox inbox;
            // This must come before the ready byte. A signal sent earlier would meet the default
            // action and end the child without an exit status.
            os::watch_stop_signals([](os::StopSignal signal) { inbox.post(signal); });
            if (!c.fifo) ::dup2(input[0], STDIN_FILENO);
            ::close(input[1]);  // the test holds the pipe's writer alone
            (void)!::write(ready[1], "r", 1);
            FlashIo io;
            io.console.out_fd = out.fd();
            io.console.err_fd = err.fd();
            io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
            io.signals = &inbox;
            // A returning flash_main leads to status 99, which matches no case. The expected codes
            // can therefore come only from the stop signal ending the process while the report
            // still waits. The name "-" stands for standard input.
            flash_main({"--report", c.fifo ? fifo : "-"}, io);
            ::_exit(99);  // the report must not have ended by itself
        }
        ::close(input[0]);
        char byte = 0;
        // Blocks until the child's byte is there, so the signal below cannot overtake the setup.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child never watched its signals";
        int writer = input[1];
        if (c.fifo) {
            // Opened once the child has opened it for reading: then it is reading.
            writer = -1;
            // Opening a FIFO for writing without blocking fails until a reader has it open, so
            // success is the proof that the child is reading. The tries last about 10 seconds,
            // 1000 times 10 ms.
            for (int i = 0; i < 1000 && writer < 0; ++i) {
                writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::close(input[1]);
        }
        // Expected, not asserted: an early return here would leave the child running, so the test
        // goes on to signal and collect it.
        EXPECT_GE(writer, 0) << "the child never opened the FIFO";
        // With a complete record delivered, a report could have been printed, which gives the
        // empty output checked at the end its meaning. The writer stays open, so the child sees no
        // end of input.
        EXPECT_TRUE(os::write_all(writer, record));  // a record, and the writer stays
        ::kill(child, c.signal);
        int status = 0;
        pid_t ended = 0;
        // WNOHANG returns 0 while the child still runs, so this polls for about 10 seconds and
        // cannot hang on a child that ignores the signal.
        for (int i = 0; i < 1000 && ended == 0; ++i) {
            ended = ::waitpid(child, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
#ifdef __SANITIZE_THREAD__
            // ThreadSanitizer holds a signal until the thread it reached leaves the call it waits
            // in, and a read of a FIFO whose writer stays never leaves: another record lets it go.
            if (ended == 0 && i % 10 == 9 && writer >= 0) (void)os::write_all(writer, record);
#endif
        }
        // The child is killed and collected so that no process is left over, but ended stays 0,
        // and the assertion below still reports the failure.
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        // The descriptors and the FIFO are cleaned up before the assertions, because a failed
        // ASSERT returns from the test at once.
        if (writer >= 0) ::close(writer);
        ::close(ready[0]);
        ::close(ready[1]);
        ::unlink(fifo.c_str());
        ASSERT_EQ(ended, child) << "the signal did not end the report";
        // A child ended by the signal's default action has no exit status, so WEXITSTATUS would
        // mean nothing; this separates that outcome from a proper exit with 128 plus the number.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal, not by its exit status";
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        EXPECT_EQ(out.text(), "") << "no report";
    }
}
#endif

}  // namespace
