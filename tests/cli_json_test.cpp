// halvex-flash's JSON output, as docs/json-events.md promises it: the real reporter writing
// through the real Console into a file, read back and parsed line by line.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/progress.h"
#include "tests/support/temp_files.h"

#include "cli/console.h"
#include "cli/report.h"

#include "outcomes/outcome_table.h"
#include "engine/clock.h"
#include "os/platform.h"
#include "texts/app_info.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace {

using nlohmann::json;
using std::chrono::system_clock;

// The static counter gives every call in this process its own number, so outputs that share a stem
// do not share a file: the first two calls can give json-out-0.txt and json-err-1.txt. This builds
// the name and opens nothing.
std::string new_temp_file(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return temp_dir() + "/" + stem + "-" + std::to_string(counter++) + ".txt";
}

// A failed open is recorded with EXPECT, not ASSERT, because ASSERT can't be used in a function
// that returns a value. The caller then gets the negative descriptor and the test runs on as
// failed.
int open_output(const std::string& path)
{
    std::error_code error;
    const int fd = os::open_for_appending(path, error);
    EXPECT_GE(fd, 0) << path << ": " << error;
    return fd;
}

// A JSON reporter whose console writes standard output and standard error into files.
class JsonOutput {
public:
    // The console is built from the two descriptors and the reporter from the console, so this
    // order can't be turned round.
    JsonOutput()
        : out_path(new_temp_file("json-out")),
          err_path(new_temp_file("json-err")),
          out_fd(open_output(out_path)),
          err_fd(open_output(err_path))
    {
        ConsoleFacts facts;
        facts.out_fd = out_fd;
        facts.err_fd = err_fd;
        facts.live_terminal = false;
        console = std::make_unique<Console>(facts);
        reporter = json_whole(*console);
    }
    // The descriptors are closed in this body, before the members are destroyed by themselves, so
    // the reporter and the console have to be let go by hand first. The reporter goes before the
    // console it was made on, and both go before the files they write to.
    ~JsonOutput()
    {
        reporter.reset();
        console.reset();
        os::close_fd(out_fd);
        os::close_fd(err_fd);
    }

    // The reference lasts as long as this JsonOutput, so take it inside the same scope.
    WholeLane& report() { return *reporter; }

    // Every line written to standard output so far, each checked to be one whole object of
    // valid JSON; a line that is not fails the test.
    std::vector<json> objects()
    {
        // What was reported counts as written once the console has flushed, so the file is read
        // after that. A flush that does not succeed within ten seconds fails the test, but the
        // lines that did arrive are still read and returned.
        EXPECT_TRUE(console->flush(std::chrono::seconds(10)));
        std::vector<json> parsed;
        std::istringstream lines(file_text(out_path));
        for (std::string line; std::getline(lines, line);) {
            for (const char c : line) {
                // Where char is signed, the bytes of a UTF-8 sequence are negative and would all
                // pass for being below 0x20. The cast keeps them at 0x80 and above.
                const auto byte = static_cast<unsigned char>(c);
                // DEL (0x7f) has to be checked here because JSON allows it raw and the parser
                // would accept it. The newline that ends a line is taken off by getline, so it
                // does not count.
                EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "a raw control character in: " << line;
            }
            // This is the one check that "event" is the first key: once parsed, the object keeps
            // its keys sorted and the written order is gone.
            EXPECT_TRUE(line.starts_with(R"({"event":)")) << line;
            try {
                parsed.push_back(json::parse(line));  // strict: invalid UTF-8 or a raw control character throws
            } catch (const json::exception& error) {
                // A line that does not parse fails the test but is left out of the result, so the
                // list can be shorter than the file.
                ADD_FAILURE() << error.what() << " in: " << line;
            }
            EXPECT_TRUE(parsed.empty() || parsed.back().is_object()) << line;
        }
        return parsed;
    }

    // The objects after "start".
    std::vector<json> events()
    {
        // The first object is dropped without a look at its name; other tests check that it is
        // "start". The emptiness check matters because erasing begin() of an empty vector is
        // undefined.
        auto all = objects();
        EXPECT_FALSE(all.empty());
        if (!all.empty()) all.erase(all.begin());
        return all;
    }

    // Gives standard error as plain text, since nothing promises JSON there. It flushes first for
    // the same reason objects() does.
    std::string err_text()
    {
        console->flush(std::chrono::seconds(10));
        return file_text(err_path);
    }

private:
    static std::string file_text(const std::string& path)
    {
        // Binary mode keeps the bytes as written, with no line-ending translation on Windows. The
        // empty braces are the end-of-stream iterator, and a file that can't be opened gives an
        // empty string.
        std::ifstream in(os::path_from_utf8(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Members are initialised in the order they are declared here, whatever the constructor's list
    // says. The paths must stay above the descriptors, which are opened from them.
    std::string out_path, err_path;
    int out_fd, err_fd;
    std::unique_ptr<Console> console;
    std::unique_ptr<WholeLane> reporter;
};

// `time` as the instant it names, or nothing when it is not RFC 3339 UTC with milliseconds.
std::optional<system_clock::time_point> instant_of(const std::string& time)
{
    // Exactly three digits of milliseconds and a capital Z are required, so "12:00:00Z" or an
    // offset such as "+00:00" gives nothing. It is static so that the pattern is compiled once.
    static const std::regex format(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})Z$)");
    std::smatch m;
    if (!std::regex_match(time, m, format)) return std::nullopt;
    using namespace std::chrono;
    // stoi can't throw here: each group matched two to four digits and nothing else.
    const auto part = [&](int i) { return std::stoi(m[i].str()); };
    const year_month_day date{year{part(1)}, month{static_cast<unsigned>(part(2))},
                              day{static_cast<unsigned>(part(3))}};
    // The pattern lets through numbers that name no instant. ok() turns down dates such as
    // 2023-02-30, and the limits turn down hour 24, minute 60 and also second 60, so a leap second
    // counts as malformed.
    if (!date.ok() || part(4) > 23 || part(5) > 59 || part(6) > 59) return std::nullopt;
    // "1970-01-02T00:00:01.500Z" gives one day, one second and 500 ms, which is 86401.5 s after
    // the clock's epoch.
    return sys_days{date} + hours{part(4)} + minutes{part(5)} + seconds{part(6)} + milliseconds{part(7)};
}

// An object without "event" shows up as "(none)", so a comparison of names prints a readable
// difference instead of throwing.
std::vector<std::string> event_names(const std::vector<json>& objects)
{
    std::vector<std::string> names;
    for (const auto& o : objects) names.push_back(o.value("event", "(none)"));
    return names;
}

// `stage` counts from 1 within the run, while `row` counts from 0 and picks the firmware: the
// expected objects below pair 0 with main, 1 with ui and 2 with voice. The two are independent, so
// stage 2 of 2 may be row 2.
StageInfo stage_of(int stage, int stages, int row, std::string path)
{
    return StageInfo{stage, stages, row, std::move(path)};
}

// -- Every object -----------------------------------------------------------------------------

TEST(JsonReport, EveryObjectHasItsEventAndTheTimeItWasWritten)
{
    // Event times carry whole milliseconds. Without rounding down, an event written at .1238 and
    // stamped .123 would seem to come before a test that began at .1236. The later bound needs no
    // rounding, since cutting a time short can't push it past the end.
    const auto before = std::chrono::floor<std::chrono::milliseconds>(system_clock::now());
    std::vector<json> objects;
    {
        JsonOutput output;
        auto& report = output.report();
        report.images(
            {{0, "/fw/main.bin", 5000, std::string(64, 'a')}, {2, "/fw/voice.bin", 10, std::string(64, 'b')}});
        report.waiting_for_device(180);
        report.status(Status{"wait_reconnect", {{"remaining", 42}}}, "Waiting 42 s");
        report.stage_started(stage_of(1, 2, 0, "/fw/main.bin"), 5000);
        for (int sent = 0; sent <= 3; ++sent) report.progress(frames_of(sent, 3, 5000));
        report.stage_finished(stage_of(1, 2, 0, "/fw/main.bin"), StageResult{});
        report.stage_started(stage_of(2, 2, 2, "/fw/voice.bin"), 10);
        report.interrupt_warning("SIGTERM");
        report.stage_finished(stage_of(2, 2, 2, "/fw/voice.bin"), StageResult{Outcome::device_lost, 0, 0, ""});
        report.run_finished(RunEnd{1, Outcome::device_lost, "device_lost", "The device went away.", {}});
        objects = output.objects();
        // Even with an interrupt and a lost device, nothing goes to standard error: in this mode
        // all of it is told on standard output.
        EXPECT_EQ(output.err_text(), "");
    }
    const auto after = system_clock::now();

    ASSERT_FALSE(objects.empty());
    // The time is copied from the object itself, so this comparison pins the other fields and
    // fails on any extra one. The time is checked in the loop below.
    EXPECT_EQ(objects[0], (json{{"event", "start"},
                                {"time", objects[0].value("time", "")},
                                {"schema", 1},
                                {"program", "halvex-flash"},
                                {"version", APP_VERSION}}));
    // The ASSERTs come before the fields are used because `o` is const, and operator[] on a const
    // object with a missing key is undefined.
    for (const auto& o : objects) {
        ASSERT_TRUE(o.contains("event") && o["event"].is_string()) << o;
        ASSERT_TRUE(o.contains("time") && o["time"].is_string()) << o;
        const auto instant = instant_of(o["time"]);
        ASSERT_TRUE(instant) << o;
        EXPECT_LE(before, *instant) << o;
        EXPECT_LE(*instant, after) << o;
    }
    // Progress is thinned out over time; what it keeps does not matter here.
    std::vector<std::string> names = event_names(objects);
    // unique() joins neighbours with equal names only. The two images and however many progress
    // events remain become one name each, while both stage_start events survive because others
    // stand between them.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"start", "image", "waiting_for_device", "status", "stage_start", "progress",
                                        "stage_end", "stage_start", "interrupt", "stage_end", "run_end"}));
}

// Whole objects are compared, so a field too many fails as surely as one missing. The inputs
// include the edges: an image of 0 bytes, a wait of 2.5 seconds and a status without values.
TEST(JsonReport, EveryEventCarriesItsFields)
{
    JsonOutput output;
    auto& report = output.report();
    const std::string hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    report.images({{0, "/fw/main.bin", 5000, hash}, {1, "/fw/ui.bin", 1, hash}, {2, "/fw/voice.bin", 0, hash}});
    report.waiting_for_device(2.5);
    report.status(Status{"stage_of", {{"stage", 1}, {"stages", 3}}}, "Stage 1 of 3");
    report.status(Status{"done", {}}, "Done");
    report.stage_started(stage_of(1, 3, 1, "/fw/ui.bin"), 70000);
    report.interrupt_warning("SIGINT");
    // With no reason and an empty message, run_end is expected to leave both keys out. The empty
    // list of stages is still written, as [].
    report.run_finished(RunEnd{130, Outcome::interrupted, std::nullopt, "", {}});

    const auto events = output.events();
    const std::vector<json> expected = {
        {{"event", "image"}, {"firmware", "main"}, {"file", "/fw/main.bin"}, {"bytes", 5000}, {"sha256", hash}},
        {{"event", "image"}, {"firmware", "ui"}, {"file", "/fw/ui.bin"}, {"bytes", 1}, {"sha256", hash}},
        {{"event", "image"}, {"firmware", "voice"}, {"file", "/fw/voice.bin"}, {"bytes", 0}, {"sha256", hash}},
        {{"event", "waiting_for_device"}, {"seconds", 2.5}},
        {{"event", "status"}, {"key", "stage_of"}, {"values", {{"stage", 1}, {"stages", 3}}}, {"text", "Stage 1 of 3"}},
        {{"event", "status"}, {"key", "done"}, {"values", json::object()}, {"text", "Done"}},
        {{"event", "stage_start"},
         {"stage", 1},
         {"stages", 3},
         {"firmware", "ui"},
         {"file", "/fw/ui.bin"},
         {"bytes", 70000}},
        {{"event", "interrupt"}, {"signal", "SIGINT"}, {"abandon_within_seconds", 5}},
        {{"event", "run_end"}, {"outcome", "interrupted"}, {"exit_code", 130}, {"stages", json::array()}},
    };
    // Fatal, because the loop indexes `expected` by the size of `events`.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        json without_time = events[i];
        without_time.erase("time");
        EXPECT_EQ(without_time, expected[i]);
    }
    // Whole numbers of seconds are integers, for readers that take no fractions.
    EXPECT_TRUE(events[7]["abandon_within_seconds"].is_number_integer());
}

// A run refused for its arguments reports nothing before its end, so "start" can't depend on an
// image or a stage being reported first.
TEST(JsonReport, StartComesFirstEvenWhenNothingElseFollows)
{
    JsonOutput output;
    output.report().run_finished(RunEnd{2, Outcome::usage, std::nullopt, "--wait takes a number", {}});
    const auto objects = output.objects();
    ASSERT_EQ(event_names(objects), (std::vector<std::string>{"start", "run_end"}));
    EXPECT_EQ(objects[0]["schema"], 1);
    EXPECT_EQ(objects[1]["outcome"], "usage");
    EXPECT_EQ(objects[1]["exit_code"], 2);
    EXPECT_EQ(objects[1]["message"], "--wait takes a number");
    EXPECT_FALSE(objects[1].contains("reason"));
}

// -- Stages and the run -----------------------------------------------------------------------

struct StageEndCase {
    Outcome outcome;
    const char* reason;  // null for success
    // Whether the event must carry "block" and "total".
    bool names_block;
};

TEST(JsonReport, StageEndNamesEveryWayAStageEnds)
{
    const std::vector<StageEndCase> cases = {
        {Outcome::completed, nullptr, false},
        {Outcome::file_unreadable, "file_unreadable", false},
        {Outcome::open_failed, "open_failed", false},
        {Outcome::permission_denied, "permission_denied", false},
        {Outcome::start_refused, "start_refused", false},
        {Outcome::start_no_reply, "start_no_reply", false},
        {Outcome::device_lost, "device_lost", true},
        {Outcome::write_failed, "write_failed", true},
        {Outcome::not_back, "not_back", false},
        {Outcome::no_device, "no_device", false},
    };
    for (const auto& c : cases) {
        for (const std::string detail : {"", "Broken pipe"}) {
            SCOPED_TRACE(std::string(c.reason ? c.reason : "complete") + " detail '" + detail + "'");
            JsonOutput output;
            // Every case passes block 7 of 12, including those that must not name a block. Their
            // expected objects lack both keys, which shows that the outcome decides and not a zero
            // value.
            output.report().stage_finished(stage_of(2, 3, 1, "/fw/ui.bin"), StageResult{c.outcome, 7, 12, detail});
            const auto events = output.events();
            ASSERT_EQ(events.size(), 1u);
            json expected = {{"event", "stage_end"}, {"stage", 2}, {"stages", 3}, {"firmware", "ui"}};
            // "outcome" has two words here, and the particular failure goes into "reason". An
            // empty detail likewise leaves its key out instead of writing "".
            expected["outcome"] = c.reason ? "failed" : "complete";
            if (c.reason) expected["reason"] = c.reason;
            if (c.names_block) {
                expected["block"] = 7;
                expected["total"] = 12;
            }
            if (!detail.empty()) expected["detail"] = detail;
            json got = events[0];
            got.erase("time");
            EXPECT_EQ(got, expected);
        }
    }
}

// One run shows all three states: a complete stage and one that did not run carry no reason, and
// the failed one names its own beside the run's.
TEST(JsonReport, RunEndListsEveryNamedImageAndHowItsStageEnded)
{
    JsonOutput output;
    output.report().run_finished(RunEnd{1,
                                        Outcome::start_no_reply,
                                        "start_no_reply",
                                        "The device did not answer.",
                                        {{0, "/fw/main.bin", StageState::complete},
                                         {1, "/fw/ui.bin", StageState::failed, Outcome::start_no_reply},
                                         {2, "/fw/voice.bin", StageState::not_run}}});
    const auto events = output.events();
    ASSERT_EQ(events.size(), 1u);
    json got = events[0];
    got.erase("time");
    EXPECT_EQ(got,
              (json{{"event", "run_end"},
                    {"outcome", "failed"},
                    {"exit_code", 1},
                    {"reason", "start_no_reply"},
                    {"message", "The device did not answer."},
                    {"stages",
                     {{{"firmware", "main"}, {"file", "/fw/main.bin"}, {"outcome", "complete"}},
                      {{"firmware", "ui"}, {"file", "/fw/ui.bin"}, {"outcome", "failed"}, {"reason", "start_no_reply"}},
                      {{"firmware", "voice"}, {"file", "/fw/voice.bin"}, {"outcome", "not_run"}}}}}));
}

// -- Progress ---------------------------------------------------------------------------------

// On the fake device's virtual clock, which only the engine's sleeps move.
class JsonProgress : public testing::Test {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
    }
};

TEST_F(JsonProgress, AtMostTenASecondAndAlwaysTheLast)
{
    JsonOutput output;
    auto& report = output.report();
    // 49 full frames carry 99715 bytes, which leaves 285 for the fiftieth.
    const std::uint64_t bytes = 100000;  // 50 frames of 2035 bytes, the last one partly
    report.stage_started(stage_of(1, 1, 0, "/fw/main.bin"), bytes);
    for (int sent = 0; sent <= 50; ++sent) {
        report.progress(frames_of(sent, 50, bytes));
        // Frame n is therefore reported at n times 3 ms. Frame 33 comes at 0.099 s, too early for
        // a second event, and frame 34 at 0.102 s is the first past a tenth of a second. The next
        // would be due at 0.202 s, but frame 50 comes at 0.15 s and is kept because it is the
        // last.
        sleep_seconds(0.003);
    }
    std::vector<json> progress;
    for (const auto& o : output.events())
        if (o["event"] == "progress") progress.push_back(o);

    ASSERT_EQ(progress.size(), 3u);  // at 0 s, at 0.102 s and the last one at 0.15 s
    const int expected_sent[] = {0, 34, 50};
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i]["frames_sent"], expected_sent[i]);
        EXPECT_EQ(progress[i]["frames"], 50);
        EXPECT_EQ(progress[i]["stage"], 1);
        EXPECT_EQ(progress[i]["bytes"], bytes);
    }
    EXPECT_EQ(progress[1]["bytes_sent"], 34 * 2035);
    // The percentage counts frames, not bytes: 34 of 50 is 68, while 69190 of 100000 bytes would
    // give 69.
    EXPECT_EQ(progress[1]["percent"], 68);
    // The last frame is counted by what it holds of the image: 100000 bytes, not 50 times 2035,
    // which is 101750.
    EXPECT_EQ(progress[2]["bytes_sent"], bytes);
    EXPECT_EQ(progress[2]["percent"], 100);
}

// The virtual clock stands still throughout, so whatever is kept is kept for being the first or
// the last of its stage, not for the time that has passed.
TEST_F(JsonProgress, EachStageStartsItsProgressAfresh)
{
    JsonOutput output;
    auto& report = output.report();
    report.stage_started(stage_of(1, 2, 0, "/fw/main.bin"), 4070);
    report.progress(frames_of(0, 2, 4070));
    report.progress(frames_of(1, 2, 4070));  // thinned out: no time has passed
    report.progress(frames_of(2, 2, 4070));
    report.stage_started(stage_of(2, 2, 1, "/fw/ui.bin"), 2035);
    report.progress(frames_of(0, 1, 2035));  // still no time has passed, but it is the new stage's first
    report.progress(frames_of(1, 1, 2035));

    std::vector<std::pair<int, int>> seen;  // stage, frames_sent
    for (const auto& o : output.events())
        if (o["event"] == "progress") seen.emplace_back(o["stage"], o["frames_sent"]);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 0}, {1, 2}, {2, 0}, {2, 1}}));
}

// -- Devices and text that is not text --------------------------------------------------------

TEST(JsonReport, DeviceListGivesIdsAsHexAndMarksHidIap)
{
    JsonOutput output;
    // The record takes the serial before the port. The ids must come out as four lower-case digits
    // with leading zeros, so 0x000a is "000a". A missing product, port or serial is written as
    // null, unlike the absent keys of run_end.
    output.report().device_list({{"/dev/hidraw0", 0x046d, 0xc52b, "Receiver"},
                                 {"/dev/hidraw3", 0x0483, 0x5750, "HID IAP", "SN-7", "3-2.4"},
                                 {"/dev/hidraw4", 0x000a, 0x00f0, std::nullopt}});
    auto events = output.events();
    for (auto& e : events) e.erase("time");
    EXPECT_EQ(events, (std::vector<json>{
                          {{"event", "device"},
                           {"path", "/dev/hidraw0"},
                           {"vendor_id", "046d"},
                           {"product_id", "c52b"},
                           {"product", "Receiver"},
                           {"hid_iap", false},
                           {"port", nullptr},
                           {"serial", nullptr}},
                          {{"event", "device"},
                           {"path", "/dev/hidraw3"},
                           {"vendor_id", "0483"},
                           {"product_id", "5750"},
                           {"product", "HID IAP"},
                           {"hid_iap", true},
                           {"port", "3-2.4"},
                           {"serial", "SN-7"}},
                          {{"event", "device"},
                           {"path", "/dev/hidraw4"},
                           {"vendor_id", "000a"},
                           {"product_id", "00f0"},
                           {"product", nullptr},
                           {"hid_iap", false},
                           {"port", nullptr},
                           {"serial", nullptr}},
                      }));
}

TEST(JsonReport, BytesThatAreNotTextStillGiveValidJson)
{
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    struct TextCase {
        std::string raw;
        std::string read_back;  // what a JSON reader gets
    };
    // Some literals are split because a hex escape takes all the hex digits that follow: "\x9Fe"
    // would be read as one escape. The last case gives its length, 7, because a plain C string
    // would end at the NUL. Each byte that can't begin a sequence becomes one U+FFFD, so C0 AF
    // gives two, while the unfinished E2 82 gives one.
    const std::vector<TextCase> cases = {
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         "Gr\xC3\xB6\xC3\x9F"
         "e"},  // UTF-8 stays as it is
        {"a\x01"
         "b\x1B[2J\n\r\t",
         "a\x01"
         "b\x1B[2J\n\r\t"},  // control characters, escaped
        {"del\x7F", "del\x7F"},
        {"\xFF\xFE"
         "x",
         replacement + replacement + "x"},        // not UTF-8 at all
        {"cut \xE2\x82", "cut " + replacement},   // a sequence cut short
        {"\xC0\xAF", replacement + replacement},  // an overlong form
        {std::string("nul\0end", 7), std::string("nul\0end", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.raw));
        JsonOutput output;
        auto& report = output.report();
        // The same bytes go through each event that takes free text, because one field written
        // without the conversion would be enough to make its line invalid.
        report.device_list({{"/dev/" + c.raw, 1, 2, c.raw}});
        report.images({{0, c.raw, 1, "00"}});
        report.status(Status{"file_error", {}}, c.raw);
        report.stage_started(stage_of(1, 1, 0, c.raw), 1);
        report.stage_finished(stage_of(1, 1, 0, c.raw), StageResult{Outcome::write_failed, 0, 0, c.raw});
        report.run_finished(RunEnd{
            1, Outcome::write_failed, "write_failed", c.raw, {{0, c.raw, StageState::failed, Outcome::write_failed}}});

        const auto events = output.events();  // each line checked as it is read
        ASSERT_EQ(event_names(events),
                  (std::vector<std::string>{"device", "image", "status", "stage_start", "stage_end", "run_end"}));
        EXPECT_EQ(events[0]["path"], "/dev/" + c.read_back);
        EXPECT_EQ(events[0]["product"], c.read_back);
        EXPECT_EQ(events[1]["file"], c.read_back);
        EXPECT_EQ(events[2]["text"], c.read_back);
        EXPECT_EQ(events[3]["file"], c.read_back);
        EXPECT_EQ(events[4]["detail"], c.read_back);
        EXPECT_EQ(events[5]["message"], c.read_back);
        EXPECT_EQ(events[5]["stages"][0]["file"], c.read_back);
    }
}

}  // namespace
