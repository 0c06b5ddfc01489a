// The line's rules against the test devices: sequences of units' ends, per port and across the
// station, and what the station does with them (which units are flashed, its exit status) and what
// its records, its metrics and (where there is one) the journal say.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"
#ifndef _WIN32
#include "tests/support/test_journal.h"
#endif

#include "cli/flash.h"
#include "cli/report/journal_ids.h"
#include "engine/port_lock.h"
#include "os/port_lock.h"
#include "os/platform.h"
#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

enum class Unit { pass, fail, held };  // held: another program is flashing it

struct Plugged {
    std::string port;
    Unit unit;
    // Set to false for a unit on a port that was set aside. A held unit keeps the default, and the
    // checks tell it apart by `unit`.
    bool flashed = true;  // whether the station sends it anything
};

// A file that does not exist gives empty text, so a check on it fails with a message instead of an
// exception.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A record line as the table writes it: "1-1 completed", "2-1 start_refused", "line_stop",
// "port_set_aside 1-1".
std::string described(const json& record)
{
    // A unit's record has no "kind"; the lines the rules add do. Completed units have their result
    // as the word, the others their reason.
    if (!record.contains("kind"))
        return record["port"].get<std::string>() + " " +
               (record["result"] == "completed" ? std::string("completed") : record["reason"].get<std::string>());
    std::string text = record["kind"];
    if (record.contains("port")) text += " " + record["port"].get<std::string>();
    return text;
}

class LineRules : public ::testing::Test {
protected:
    // The image and its file are made once for each test and shared by all its cases. Capturing
    // the trace starts before any run, so its lines can be searched afterwards.
    void SetUp() override
    {
        fake_hid::install_virtual_clock();
        trace_capture::start();
        image = pattern_image(3000, 17);
        path = write_temp_image(image, "rules.bin");
    }
    void TearDown() override
    {
        // However a run ended, by a refusal, a lost device or a stop, the station must have closed
        // each device it opened.
        EXPECT_EQ(fake_hid::open_handles(), 0);
        trace_capture::stop();
    }

    // What one run left behind, gathered by finished() once the station has returned.
    struct Ran {
        int exit_code = -1;
        std::vector<std::string> records;
        std::string metrics;
        std::vector<std::map<std::string, std::string>> journal;  // every entry, in order
        std::vector<json> events;
    };

    // Besides the I/O, this sets `record` and `metrics` to files in `dir`. arguments() puts those
    // paths on the command line, so it has to be called after this. Each call replaces the
    // captured output, so the text of the run before is gone.
    FlashIo io_for(const fs::path& dir)
    {
        FlashIo io;
        out = std::make_unique<CaptureFile>("stdout");
        err = std::make_unique<CaptureFile>("stderr");
        io.console.out_fd = out->fd();
        io.console.err_fd = err->fd();
        // Every variable reads as unset, so the settings of the machine running the tests can't
        // change the result.
        io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        // The inbox belongs to the fixture, so a test can post a stop while the station runs.
        io.signals = &signals;
        io.watch_devices = [this](os::DeviceChanged changed, std::error_code& error) {
            {
                std::lock_guard hold(mutex);
                watching = true;
            }
            watched.notify_all();
            return fake_hid::watch_devices(std::move(changed), error);
        };
#ifndef _WIN32
        // The tests that make no TestJournal also build their own argument lists, without
        // --journal.
        if (journal) io.journal_socket = journal->path;
#endif
        record = dir / "units.jsonl";
        metrics = dir / "station.prom";
        return io;
    }

    // The rules go last, after the image, and --continuous goes straight after --station. The
    // paths are the ones io_for() has just set.
    std::vector<std::string> arguments(std::vector<std::string> rules, bool continuous) const
    {
        std::vector<std::string> all = {"--station",     "--json",    "--station-name", "rig",    "--record",
                                        record.string(), "--metrics", metrics.string(), "--main", path};
        if (continuous) all.insert(all.begin() + 1, "--continuous");
#ifndef _WIN32
        all.push_back("--journal");
#endif
        all.insert(all.end(), rules.begin(), rules.end());
        return all;
    }

    // Reads the file from the start at each call, so it can be used while the station runs as well
    // as after. Before the first record there may be no file, which gives an empty list.
    std::vector<std::string> records() const
    {
        std::vector<std::string> lines;
        std::ifstream file(record);
        for (std::string line; std::getline(file, line);) lines.push_back(described(json::parse(line)));
        return lines;
    }

    // Waits for `count` units' records (the rules' own lines are not units').
    void until_units(std::size_t count) const
    {
        const auto units = [&] {
            const auto lines = records();
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return !line.starts_with("line_stop") && !line.starts_with("port_set_aside");
            }));
        };
        // This polls in real time, up to about ten seconds, because the virtual clock does not
        // move this thread. It ends as soon as enough units are recorded.
        for (int i = 0; i < 1000 && units() < count; ++i) std::this_thread::sleep_for(10ms);
        // ASSERT leaves this helper and not the test: the caller goes on, still stops the station
        // and joins its thread.
        ASSERT_GE(units(), count) << read_file(record);
    }

    // Call this after flash_main() has returned, when the files are complete. Standard output is
    // parsed as one JSON object a line, so it suits runs with --json; the test of the words for a
    // person reads standard error itself.
    Ran finished(int exit_code)
    {
        Ran ran;
        ran.exit_code = exit_code;
        ran.records = records();
        ran.metrics = read_file(metrics);
#ifndef _WIN32
        if (journal)
            for (const auto& entry : journal->entries()) ran.journal.push_back(as_map(entry));
#endif
        std::istringstream lines(out->text());
        for (std::string line; std::getline(lines, line);) ran.events.push_back(json::parse(line));
        return ran;
    }

    // A continuous station under `rules`, each unit plugged in once the one before has been dealt
    // with: flashed to its record, or (not flashed) seen beside the next one's. It is stopped once
    // the last has, unless its rules ended it.
    Ran continuous(const std::vector<std::string>& rules, const std::vector<Plugged>& units)
    {
        fake_hid::reset();
        // Each run has its own directory, so records appended by one case can't be counted in the
        // next.
        const fs::path dir = fs::path(os::path_from_utf8(temp_dir())) / ("rules-" + std::to_string(runs++));
        fs::create_directories(dir);
#ifndef _WIN32
        journal = std::make_unique<TestJournal>();
        EXPECT_TRUE(journal->listen());
#endif
        FlashIo io = io_for(dir);
        // A thread can't be joined with a time limit, so the exit code comes through a promise,
        // whose future can be waited on for a limited time and asked whether the station has
        // already ended.
        std::promise<int> ended;
        auto exit_code = ended.get_future();
        std::thread station([&] { ended.set_value(flash_main(arguments(rules, true), io)); });
        {
            std::unique_lock hold(mutex);
            watched.wait_for(hold, 5s, [&] { return watching; });
        }
        std::map<std::string, int> on_port;
        std::size_t expected_units = 0;
        int serial = 0;
        for (const auto& plugged : units) {
            // A port holds one unit. If this one is taken, its unit is removed and the removal
            // announced before the next is plugged in, as when an operator swaps units.
            if (const auto previous = on_port.find(plugged.port); previous != on_port.end()) {
                fake_hid::remove_device(previous->second);
                fake_hid::fire({false, "port " + plugged.port});
            }
            // The serial goes up with each unit (R1, R2 and so on), so two units that follow each
            // other on one port are different units.
            auto script = fake_hid::unit_on_port(plugged.port, L"R" + std::to_wstring(++serial));
            // The device answers the start with a wrong command, which the station records as
            // start_refused.
            if (plugged.unit == Unit::fail) script.start_replies = {fake_hid::StartReply::WrongCommand};
            long long elsewhere = -1;  // as another process holds the port
            // Takes the lock under the name the station itself uses for this port. It must be held
            // before the unit is announced, or the station could take the port first and flash the
            // unit.
            if (plugged.unit == Unit::held)
                elsewhere = os::take_port_name(port_lock_system_name("port " + plugged.port), false, nullptr).handle;
            const int index = fake_hid::add_device(script);
            on_port[plugged.port] = index;
            indexes.push_back(index);
            fake_hid::fire({true, "port " + plugged.port});
            // A held unit is waited for too, because it gets a record, in_use. A unit on a port
            // set aside gets none, so waiting for it would run out; the next unit is plugged in
            // straight away.
            if (plugged.flashed || plugged.unit == Unit::held) until_units(++expected_units);
            // Released after the in_use record is there. Any earlier, the station might still find
            // the port free.
            if (elsewhere >= 0) os::release_lock(elsewhere);
        }
        // A stopped line or a complete batch ends the station without help, and 200 ms are left
        // for that. A station whose rules were not met runs on until this stop signal.
        if (exit_code.wait_for(200ms) != std::future_status::ready) signals.post(os::StopSignal::terminate);
        EXPECT_EQ(exit_code.wait_for(10s), std::future_status::ready);
        station.join();
        return finished(exit_code.get());
    }

    std::vector<std::uint8_t> image;
    std::string path;
    fs::path record, metrics;
    std::unique_ptr<CaptureFile> out, err;
    ServiceInbox signals;
    // continuous() appends here and does not clear it, so a test with several cases clears it
    // before each one.
    std::vector<int> indexes;  // the plugged units' devices, in order
#ifndef _WIN32
    std::unique_ptr<TestJournal> journal;
#endif
    // Guards `watching`, which is set on the station's thread and read on the test's.
    std::mutex mutex;
    std::condition_variable watched;
    bool watching = false;
    // Static because googletest makes a new fixture object for each test, while the directory
    // numbers have to go on across them.
    static inline int runs = 0;
};

#ifndef _WIN32
// The journal's entries as the table writes them: unit ends and the rules' entries, in order.
std::vector<std::string> journal_said(const std::vector<std::map<std::string, std::string>>& entries)
{
    // Entries with other message ids are passed over, so the station may log more without
    // upsetting the comparison. The fields are read with at(), which throws when one is missing,
    // and HALVEX_REASON is read for failed units alone.
    std::vector<std::string> said;
    for (const auto& e : entries) {
        const std::string& id = e.at("MESSAGE_ID");
        if (id == JOURNAL_UNIT_COMPLETED || id == JOURNAL_UNIT_FAILED)
            said.push_back(e.at("HALVEX_PORT") + " " +
                           (e.at("HALVEX_RESULT") == "completed" ? std::string("completed") : e.at("HALVEX_REASON")));
        else if (id == JOURNAL_LINE_STOPPED)
            said.push_back("line_stopped " + e.at("HALVEX_FAILURES"));
        else if (id == JOURNAL_PORT_SET_ASIDE)
            said.push_back("port_set_aside " + e.at("HALVEX_PORT") + " " + e.at("HALVEX_FAILURES"));
        else if (id == JOURNAL_BATCH_COMPLETE)
            said.push_back("batch_complete " + e.at("HALVEX_PASSED"));
    }
    return said;
}
#endif

// In the last case one end meets two rules. 2-1 fails (one in a row), then 1-1 fails (two in a
// row, one on its port), then 1-1 fails again (three in a row, two on its port). The port is
// recorded first, then the line stop, while the batch of 10 stays at 0 passed.
TEST_F(LineRules, SequencesOfFailuresPerPortAndAcrossTheStation)
{
    struct Case {
        const char* name;
        std::vector<std::string> rules;
        // Plugged in one after another, in this order. With a limit of 2, fail, pass, fail ends
        // with a count of 1 and the line runs on; fail, held, fail reaches 2, because the held
        // unit neither adds to the count nor clears it.
        std::vector<Plugged> units;
        // 9 when the failures stopped the line, 0 when the batch was completed even with a failure
        // on the way, and 1 when units failed and neither of these happened.
        int exit_code;
        std::vector<std::string> records;  // and, failed units by their reason, what the journal says
        // What journal_said() makes of the rules' entries, in order, with the count each one
        // carries.
        std::vector<std::string> journal_rules;
        // Lines that must be somewhere in the metrics file; their order and the lines around them
        // are not compared.
        std::vector<std::string> metrics;
    } cases[] = {
        {"two failures in a row across two ports stop the line",
         {"--stop-after-failures", "2"},
         {{"1-1", Unit::fail}, {"2-1", Unit::fail}},
         9,
         {"1-1 start_refused", "2-1 start_refused", "line_stop"},
         {"line_stopped 2"},
         {"halvex_line_stops_total{station=\"rig\"} 1", "halvex_line_state{station=\"rig\",state=\"stopped\"} 1",
          "halvex_line_state{station=\"rig\",state=\"running\"} 0"}},
        {"a pass between two failures starts the count again",
         {"--stop-after-failures", "2"},
         {{"1-1", Unit::fail}, {"2-1", Unit::pass}, {"1-1", Unit::fail}},
         1,
         {"1-1 start_refused", "2-1 completed", "1-1 start_refused"},
         {},
         {"halvex_line_stops_total{station=\"rig\"} 0", "halvex_line_state{station=\"rig\",state=\"running\"} 1"}},
        {"a unit another program was flashing counts neither way",
         {"--stop-after-failures", "2"},
         {{"1-1", Unit::fail}, {"2-1", Unit::held}, {"1-1", Unit::fail}},
         9,
         {"1-1 start_refused", "2-1 in_use", "1-1 start_refused", "line_stop"},
         {"line_stopped 2"},
         {"halvex_line_stops_total{station=\"rig\"} 1"}},
        {"a port whose last two units failed is set aside, and the other port goes on",
         {"--set-aside-port", "2"},
         {{"1-1", Unit::fail}, {"1-1", Unit::fail}, {"1-1", Unit::pass, false}, {"2-1", Unit::pass}},
         1,
         {"1-1 start_refused", "1-1 start_refused", "port_set_aside 1-1", "2-1 completed"},
         {"port_set_aside 1-1 2"},
         {"halvex_port_set_aside{station=\"rig\",port=\"1-1\"} 1"}},
        {"a pass on the port starts its count again; another port's failure is not its own",
         {"--set-aside-port", "2"},
         {{"1-1", Unit::fail}, {"1-1", Unit::pass}, {"2-1", Unit::fail}, {"1-1", Unit::fail}, {"2-1", Unit::pass}},
         1,
         {"1-1 start_refused", "1-1 completed", "2-1 start_refused", "1-1 start_refused", "2-1 completed"},
         {},
         {"# TYPE halvex_port_set_aside gauge"}},
        {"a batch of two passed units completes with a failure on the way and exits 0",
         {"--batch", "2"},
         {{"1-1", Unit::pass}, {"2-1", Unit::fail}, {"2-1", Unit::pass}},
         0,
         {"1-1 completed", "2-1 start_refused", "2-1 completed"},
         {"batch_complete 2"},
         {"halvex_batch_size{station=\"rig\"} 2", "halvex_batch_passed{station=\"rig\"} 2",
          "halvex_batch_complete{station=\"rig\"} 1", "halvex_line_state{station=\"rig\",state=\"stopped\"} 1"}},
        {"the rules together: a port set aside first, the line stopped by the same unit's end",
         {"--set-aside-port", "2", "--stop-after-failures", "3", "--batch", "10"},
         {{"2-1", Unit::fail}, {"1-1", Unit::fail}, {"1-1", Unit::fail}},
         9,
         {"2-1 start_refused", "1-1 start_refused", "1-1 start_refused", "port_set_aside 1-1", "line_stop"},
         {"port_set_aside 1-1 2", "line_stopped 3"},
         {"halvex_line_stops_total{station=\"rig\"} 1", "halvex_port_set_aside{station=\"rig\",port=\"1-1\"} 1",
          "halvex_batch_passed{station=\"rig\"} 0", "halvex_batch_complete{station=\"rig\"} 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // indexes[i] has to be the device of c.units[i], so the devices of the case before must
        // go.
        indexes.clear();
        const Ran ran = continuous(c.rules, c.units);
        EXPECT_EQ(ran.exit_code, c.exit_code) << err->text();
        // A refused unit still leaves a stage on the fake device, since the start reached it. A
        // held unit, or one on a port set aside, must show none at all: the station sent it
        // nothing.
        for (std::size_t i = 0; i < c.units.size(); ++i)
            EXPECT_EQ(!fake_hid::stages(indexes[i]).empty(), c.units[i].flashed && c.units[i].unit != Unit::held)
                << "unit " << i + 1 << " on " << c.units[i].port;
        EXPECT_EQ(ran.records, c.records);
        // The newline pins the end of the value. Without it, a line ending in " 1" would also be
        // found in one ending in " 10".
        for (const auto& line : c.metrics) EXPECT_NE(ran.metrics.find(line + "\n"), std::string::npos) << line;
        // Whatever ended the run, the last metrics written must not show a unit as still running.
        EXPECT_NE(ran.metrics.find("halvex_units_running{station=\"rig\"} 0\n"), std::string::npos);
#ifndef _WIN32
        std::vector<std::string> journal;
        for (const auto& r : c.records)
            if (!r.starts_with("line_stop") && !r.starts_with("port_set_aside")) journal.push_back(r);
        // The rules' entries follow the unit whose end made them.
        std::vector<std::string> expected = journal;
        const auto said = journal_said(ran.journal);
        // Units and rules are compared as two lists. The order within each one is checked, but not
        // how the two interleave.
        std::vector<std::string> rules_said, units_said;
        for (const auto& s : said)
            (s.starts_with("line_stopped") || s.starts_with("port_set_aside") || s.starts_with("batch_complete")
                 ? rules_said
                 : units_said)
                .push_back(s);
        EXPECT_EQ(units_said, expected);
        EXPECT_EQ(rules_said, c.journal_rules);
        for (const auto& entry : ran.journal) {
            // Priority 3 is "err" in syslog's scale. HALVEX_RECORD carries a JSON record of the
            // stop, parsed here to see that it is the line_stop and not the unit's.
            if (entry.at("MESSAGE_ID") == JOURNAL_LINE_STOPPED) {
                EXPECT_EQ(entry.at("PRIORITY"), "3");
                EXPECT_EQ(entry.at("HALVEX_STATION"), "rig");
                EXPECT_EQ(entry.at("HALVEX_WHY"), "failures_in_a_row");
                EXPECT_EQ(json::parse(entry.at("HALVEX_RECORD"))["kind"], "line_stop");
            }
            if (entry.at("MESSAGE_ID") == JOURNAL_PORT_SET_ASIDE) {
                EXPECT_EQ(json::parse(entry.at("HALVEX_RECORD"))["port"], entry.at("HALVEX_PORT"));
            }
        }
#endif
        // The station's own words: the run's end, and each rule as it came.
        ASSERT_FALSE(ran.events.empty());
        const json& end = ran.events.back();
        EXPECT_EQ(end["event"], "run_end");
        EXPECT_EQ(end["exit_code"], c.exit_code);
        // The number in front of these words differs from case to case (2 or 3), so the search
        // begins after it.
        if (c.exit_code == 9) {
            EXPECT_EQ(end["outcome"], "line_stopped");
            EXPECT_NE(end["message"].get<std::string>().find("failures in a row: check the fixture and the images, "
                                                             "then restart the station"),
                      std::string::npos);
        }
        // This picks the one case where the batch is the first rule, and the numbers in the
        // message are that case's. The case with all the rules names --batch last and does not
        // complete it.
        if (c.rules.front() == "--batch") {
            EXPECT_EQ(end["outcome"], "batch_complete");
            EXPECT_EQ(end["message"], "Batch complete: 2 units passed, 1 failed on the way");
        }
    }
}

// A line stop's record says when, where, why and what to do; a port's says which.
TEST_F(LineRules, TheRulesRecordsSayWhenWhereAndWhy)
{
    // The second failure meets both limits at once, so the file holds four lines: two units, the
    // port set aside and the line stop.
    const Ran ran = continuous({"--set-aside-port", "2", "--stop-after-failures", "2"},
                               {{"3-2.4", Unit::fail}, {"3-2.4", Unit::fail}});
    EXPECT_EQ(ran.exit_code, 9);
    std::vector<json> lines;
    std::ifstream file(record);
    for (std::string line; std::getline(file, line);) lines.push_back(json::parse(line));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].contains("kind")) << "a unit's record is as it was";
    EXPECT_FALSE(lines[1].contains("kind"));
    const json& aside = lines[2];
    EXPECT_EQ(aside["kind"], "port_set_aside");
    EXPECT_EQ(aside["station"], "rig");
    EXPECT_EQ(aside["port"], "3-2.4");
    EXPECT_EQ(aside["why"], "port_failures");
    EXPECT_EQ(aside["failures"], 2);
    // 24 characters is the length of a UTC time with milliseconds, as in 2000-01-01T00:00:00.000Z.
    EXPECT_EQ(aside["time"].get<std::string>().size(), 24u);
    EXPECT_EQ(aside["message"],
              "the last 2 units on this port failed: check its cable and fixture; no unit on it is "
              "flashed until the station restarts");
    const json& stop = lines[3];
    EXPECT_EQ(stop["kind"], "line_stop");
    // The stop concerns the whole station, so it names no port, although both failures came from
    // one.
    EXPECT_FALSE(stop.contains("port"));
    EXPECT_EQ(stop["why"], "failures_in_a_row");
    EXPECT_EQ(stop["message"], "2 failures in a row: check the fixture and the images, then restart the station");
    // Times of the same fixed-width UTC form sort as text in the order they happened, so no
    // parsing is needed. The stop can't be earlier than the end of the unit that caused it.
    EXPECT_GE(stop["time"].get<std::string>(), lines[1]["end"].get<std::string>());
    // The JSON events: the port set aside, then the line's state, with the same words.
    std::vector<std::string> said;
    // A "line" event is described by its state; a port_set_aside has no state and falls back to
    // its port.
    for (const auto& event : ran.events)
        if (event["event"] == "port_set_aside" || event["event"] == "line")
            said.push_back(event["event"].get<std::string>() + " " + event.value("state", event.value("port", "")));
    EXPECT_EQ(said, (std::vector<std::string>{"port_set_aside 3-2.4", "line stopped"}));
    // The trace says why and what to do.
    const auto traced = [](const std::string& part) {
        // Searches for a part of a line, so whatever the trace puts around the message does not
        // matter.
        const auto lines = trace_capture::lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(
        traced("Port 3-2.4 set aside: its last 2 units failed; no unit on it is flashed until the station "
               "restarts. Check its cable and fixture"));
    // "0 being flashed" because the failing unit was the last one running when the line stopped.
    EXPECT_TRUE(
        traced("Line stopped: 2 units failed in a row; no new units are taken, 0 being flashed finish. Check "
               "the fixture and the images, then restart the station"));
}

// For a person: the port set aside and the stop as they happen, and the line stopped as the run's
// last words, in the station's language.
TEST_F(LineRules, APersonIsToldWhyTheLineStoppedAndWhatToDo)
{
    // All of standard error, line by line and in order, so a line too many fails as well.
    struct Case {
        const char* language;
        std::vector<std::string> said;
    } cases[] = {
        {"en",
         {"[1-1] halvex-flash: the device refused the start of the update",
          "halvex-flash: port 1-1 set aside: the last 1 units on this port failed: check its cable and fixture; no "
          "unit on it is flashed until the station restarts",
          "halvex-flash: no new units are taken: 1 failures in a row: check the fixture and the images, then restart "
          "the station",
          "halvex-flash: line stopped: 1 failures in a row: check the fixture and the images, then restart the "
          "station"}},
        {"de",
         {"[1-1] halvex-flash: das Gerät hat den Start der Aktualisierung abgelehnt",
          "halvex-flash: Anschluss 1-1 beiseitegestellt: die letzten 1 Geräte an diesem Anschluss sind "
          "fehlgeschlagen: prüfen Sie Kabel und Vorrichtung; an ihm wird nichts geflasht, bis die Station neu startet",
          "halvex-flash: es werden keine neuen Geräte mehr angenommen: 1 Fehlschläge in Folge: prüfen Sie die "
          "Vorrichtung und die Firmware-Dateien und starten Sie dann die Station neu",
          "halvex-flash: Linie angehalten: 1 Fehlschläge in Folge: prüfen Sie die Vorrichtung und die "
          "Firmware-Dateien und starten Sie dann die Station neu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        fake_hid::reset();
        // One refused unit is enough, since both limits are 1: it sets its port aside and stops
        // the line. It is there before the run, and without --continuous the station takes the
        // units it finds and ends.
        auto refusing = fake_hid::unit_on_port("1-1", L"H1");
        refusing.start_replies = {fake_hid::StartReply::WrongCommand};
        fake_hid::add_device(refusing);
        const fs::path dir = fs::path(os::path_from_utf8(temp_dir())) / ("rules-" + std::to_string(runs++));
        fs::create_directories(dir);
        FlashIo io = io_for(dir);
        // Without --json the words for a person go to standard error, which is what is compared.
        // No record or metrics file is asked for, so the paths set by io_for() stay unused.
        EXPECT_EQ(flash_main({"--station", "--language", c.language, "--stop-after-failures", "1", "--set-aside-port",
                              "1", "--main", path},
                             io),
                  9);
        std::vector<std::string> said;
        std::istringstream lines(err->text());
        for (std::string line; std::getline(lines, line);) said.push_back(line);
        EXPECT_EQ(said, c.said);
    }
    // The language is shared by the whole process and the last case leaves it German. Tests that
    // run later in this process and compare English text need it set back.
    set_current_language("en");
}

// A stop signal takes no new units while the running ones finish, and the line says so.
TEST_F(LineRules, AStopSignalIsTheLineStoppingForWhoeverLooks)
{
    // Holds the unit at its first acknowledged frame until the line has said it stops.
    class Holder : public UnitSink {
    public:
        // Blocking here keeps the unit in flight while the station handles the signal. The wait
        // lets go of the mutex, so line_event() can come in meanwhile, and ten seconds is the
        // limit, so a line that says nothing fails the test instead of hanging it.
        void progress(UnitId, const Progress&) override
        {
            std::unique_lock hold(mutex);
            changed.wait_for(hold, 10s, [&] { return stopping; });
        }
        void line_event(const LineEvent& event) override
        {
            std::lock_guard hold(mutex);
            // Once true it stays true: a later event must not make a waiting unit wait again.
            stopping = stopping || (event.kind == LineEvent::Kind::state && event.state == LineState::stopping);
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool stopping = false;
    };
    fake_hid::reset();
    const fs::path dir = fs::path(os::path_from_utf8(temp_dir())) / ("rules-" + std::to_string(runs++));
    fs::create_directories(dir);
    // Declared ahead of the run because the station is given a plain pointer to it.
    Holder holder;
    FlashIo io = io_for(dir);
    io.watcher = &holder;
    // Units started, the signal comes: its unit is held until the line has said so.
    io.on_status = [this](const Status& status) {
        // Posting from the status callback ties the signal to the moment the update begins, so the
        // test does not depend on a guessed delay.
        if (status.key == "updating_firmware") signals.post(os::StopSignal::terminate);
    };
    fake_hid::add_device(fake_hid::unit_on_port("1-1", L"T1"));
    const int code = flash_main({"--station", "--continuous", "--json", "--main", path}, io);
    // A stop on request is not a failure: with its one unit passed, the station exits 0.
    EXPECT_EQ(code, 0) << "the running unit finished";
    // This run asked for no record or metrics file, so those parts come back empty; only the
    // events are used.
    const Ran ran = finished(code);
    std::vector<json> lines;
    for (const auto& event : ran.events)
        if (event["event"] == "line") lines.push_back(event);
    // Exactly one event: the line says it is stopping and does not repeat it. "why" is null
    // because no rule caused the stop, and the message names the signal instead.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["state"], "stopping");
    EXPECT_TRUE(lines[0]["why"].is_null());
    EXPECT_EQ(lines[0]["message"], "SIGTERM received: no new units are taken; those being flashed finish");
}

// A station of the units that are there: a batch starts units only while the passed and the
// running fall short of it, a failure frees its place for the next, and a line stopped by the
// failures lets the running unit finish and takes no more.
TEST_F(LineRules, AStationOfTheUnitsThereKeepsToItsBatchAndStops)
{
    // Holds each unit at its first acknowledged frame until `until` says it may go on.
    class Holder : public UnitSink {
    public:
        // Keeps the unit's port, because progress() is told the unit's id and nothing else about
        // it. The notify wakes units whose condition waits for this port to start.
        void unit_started(UnitId unit, const HidDeviceRecord& device) override
        {
            std::lock_guard hold(mutex);
            ports[unit] = device.port;
            started.push_back(device.port);
            changed.notify_all();
        }
        void progress(UnitId unit, const Progress&) override
        {
            std::unique_lock hold(mutex);
            const std::string port = ports[unit];
            // A port with no condition goes straight on. The condition runs again after each start
            // or end, with the mutex held, and gives up after ten seconds.
            changed.wait_for(hold, 10s, [&] { return !until.contains(port) || until[port](*this); });
        }
        void unit_finished(UnitId, const UnitEnd& end) override
        {
            std::lock_guard hold(mutex);
            ended.push_back(end.record.port);
            changed.notify_all();
        }
        // Takes no lock, and neither does has_ended(): the conditions call them from inside
        // progress(), which already holds the mutex, and locking it twice on one thread is
        // undefined.
        bool has_started(const std::string& port) const
        {
            return std::find(started.begin(), started.end(), port) != started.end();
        }
        bool has_ended(const std::string& port) const
        {
            return std::find(ended.begin(), ended.end(), port) != ended.end();
        }
        // Read by the units while they run, so it has to be filled in before flash_main() is
        // called.
        std::map<std::string, std::function<bool(const Holder&)>> until;  // set before the run
        // Ports in the order things happened. The test reads `started` after the run, when no more
        // calls come in.
        std::vector<std::string> started, ended;

    private:
        std::mutex mutex;
        std::condition_variable changed;
        std::map<UnitId, std::string> ports;
    };

    // In the first case 2-1 is held until 1-1 has passed. One passed and one running already make
    // the batch of two, so the place 1-1 leaves must not go to 3-1, and 3-1 and 4-1 stay
    // untouched.
    struct Case {
        const char* name;
        std::vector<std::string> rules;
        std::vector<Unit> units;  // on 1-1, 2-1, 3-1, 4-1, in that order
        // Sets the conditions that put the units' ends in a certain order; without them, which
        // unit finishes first would be left to the threads.
        std::function<void(Holder&)> pace;
        std::vector<std::string> started;
        int exit_code;
        std::vector<std::string> records;
    } cases[] = {
        {"a batch of two: two units of four are flashed",
         {"--batch", "2"},
         {Unit::pass, Unit::pass, Unit::pass, Unit::pass},
         [](Holder& h) { h.until["2-1"] = [](const Holder& h) { return h.has_ended("1-1"); }; },
         {"1-1", "2-1"},
         0,
         {"1-1 completed", "2-1 completed"}},
        {"a failure frees its place; two failures in a row stop the line, the running unit finishes",
         {"--batch", "2", "--stop-after-failures", "2"},
         {Unit::fail, Unit::fail, Unit::pass, Unit::pass},
         [](Holder& h) {
             // 2-1 fails only once 3-1 has taken 1-1's place, and 3-1 passes only after the stop.
             h.until["2-1"] = [](const Holder& h) { return h.has_started("3-1"); };
             // 1-1's failure leaves none passed and one running, so there is room in the batch for
             // 3-1. 2-1 then fails, the second in a row, and the line stops with 3-1 still
             // running. That is why 3-1's record comes after line_stop, and 4-1 has none.
             h.until["3-1"] = [](const Holder& h) { return h.has_ended("2-1"); };
         },
         {"1-1", "2-1", "3-1"},
         9,
         {"1-1 start_refused", "2-1 device_lost", "line_stop", "3-1 completed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_hid::reset();
        const fs::path dir = fs::path(os::path_from_utf8(temp_dir())) / ("rules-" + std::to_string(runs++));
        fs::create_directories(dir);
#ifndef _WIN32
        // arguments() asks for the journal, so a socket has to be listening before the run.
        journal = std::make_unique<TestJournal>();
        ASSERT_TRUE(journal->listen());
#endif
        FlashIo io = io_for(dir);
        Holder holder;
        if (c.pace) c.pace(holder);
        io.watcher = &holder;
        for (std::size_t i = 0; i < c.units.size(); ++i) {
            auto script = fake_hid::unit_on_port(std::to_string(i + 1) + "-1", L"S" + std::to_wstring(i));
            if (c.units[i] == Unit::fail && i == 0) script.start_replies = {fake_hid::StartReply::WrongCommand};
            // A later failing unit can't simply refuse its start: it would end before its first
            // progress, where the holder keeps it waiting. It disappears during the transfer
            // instead, and so its record says device_lost.
            if (c.units[i] == Unit::fail && i > 0) script.vanish_at_block = 1;
            fake_hid::add_device(script);
        }
        // Not continuous, so the station ends by itself once it has dealt with the units. It can
        // run on the test's own thread, with no stop signal.
        const Ran ran = finished(flash_main(arguments(c.rules, false), io));
        EXPECT_EQ(ran.exit_code, c.exit_code) << err->text();
        EXPECT_EQ(holder.started, c.started);
        // The devices were added in port order, so device i is the one on port i + 1. A device
        // must be untouched exactly when its port is not among those started.
        for (std::size_t i = 0; i < c.units.size(); ++i)
            EXPECT_EQ(fake_hid::stages(static_cast<int>(i)).empty(),
                      std::find(c.started.begin(), c.started.end(), std::to_string(i + 1) + "-1") == c.started.end())
                << i;
        EXPECT_EQ(ran.records, c.records);
    }
}

}  // namespace
