// The run service against the test devices: each way a device can behave, and the events its
// client hears, for a single device and for a station of four, where each unit must hear only
// its own device's story and each device get only its own stages.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"
#include "tests/support/unit_story.h"

#include "engine/run_service.h"
#include "engine/sha256.h"
#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <functional>
#include <cctype>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Everything a client hears, by unit, as short lines.
class RecordingClient : public ServiceClient {
public:
    void waiting_for_device(double) override {}
    void waiting_for_units() override {}
    void serial_shared(const std::string&, const std::vector<HidDeviceRecord>&, const HidDeviceRecord&) override {}
    // A unit may start before it has a device; its port is then recorded as an empty string.
    void unit_started(UnitId unit, const std::optional<HidDeviceRecord>& device) override
    {
        story.started(unit, device ? device->port : "");
    }
    void status(UnitId unit, const Status& status) override
    {
        // The line is recorded before the hook runs, so whatever the hook sets off, such as a
        // swapped device, comes after it in the story. The hooks are read here without a lock, so
        // a test must set them before it calls run_service.
        story.status(unit, status);
        if (on_status) on_status(unit, status);
    }
    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes) override
    {
        story.stage_started(unit, stage, bytes);
        if (on_stage_started) on_stage_started(stage);
    }
    void progress(UnitId unit, const Progress& progress) override { story.progress(unit, progress); }
    void stage_finished(UnitId unit, const StageInfo& stage, const StageResult& result) override
    {
        story.stage_finished(unit, stage, result);
    }
    void stage_retried(UnitId unit, const StageInfo& next, const StageResult& failed) override
    {
        story.stage_retried(unit, next, failed);
    }
    void stage_not_retried(UnitId unit, const StageInfo& stage, const StageResult& failed) override
    {
        story.stage_not_retried(unit, stage, failed);
    }
    void unit_finished(UnitId unit, const UnitEnd& end) override { story.finished(unit, end); }
    void unit_not_told_apart(const HidDeviceRecord& device) override
    {
        std::lock_guard hold(mutex);
        not_told_apart.push_back(device.port);
    }
    // These runs have no line rules: their units change nothing of the line.
    void line_changed(const LineChange&, int) override { ADD_FAILURE() << "the line changed without rules"; }
    // The interface wants an answer, but no test here posts a stop signal to the inbox.
    StopAction stop_requested(os::StopSignal, int) override { return StopAction::abandon; }
    void sleep_lock_refused(const std::error_code&) override {}

    UnitStory story;
    std::mutex mutex;
    std::vector<std::string> not_told_apart;
    std::function<void(UnitId, const Status&)> on_status;    // on the unit's worker
    std::function<void(const StageInfo&)> on_stage_started;  // the same
};

// The parameter is an index into scenarios(). The TEST_F below shares this fixture and has no
// parameter, so SetUp and TearDown must not call GetParam().
class RunService : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        // The two images differ in length as well as content, so a stage that got the other row's
        // image cannot pass for the right one: the stories name 3000 and 7100 bytes, and the
        // received images are compared whole.
        bytes[0] = pattern_image(3000, 11);
        bytes[1] = pattern_image(7100, 12);
        for (int row = 0; row < 2; ++row) {
            request.files[row] = write_temp_image(bytes[row], "service" + std::to_string(row) + ".bin");
            // A copy of its own, so the fixture's bytes stay the reference that received images
            // are compared with.
            request.images[row] = std::make_shared<const std::vector<std::uint8_t>>(bytes[row]);
            request.facts.push_back({row, request.files[row], bytes[row].size(), sha256_hex(bytes[row])});
        }
        request.watch_devices = fake_hid::watch_devices;
        // A limit on the virtual clock. The retry cases below pass it on purpose with a reboot of
        // 25 seconds.
        request.reboot_timeout_seconds = 20;
    }
    void TearDown() override
    {
        // Checked after each test, so a handle left open on a failure path shows even where the
        // story and the images are right.
        EXPECT_EQ(fake_hid::open_handles(), 0);
        set_current_language("en");
        trace_capture::stop();
    }

    // Takes the index swap_in returned; a negative one means the scenario swaps no device in, and
    // there is nothing to check. Otherwise neither a begun stage nor a whole image may have
    // reached that device.
    static void expect_untouched(int newcomer)
    {
        if (newcomer < 0) return;
        EXPECT_TRUE(fake_hid::stages(newcomer).empty()) << "the newcomer was written to";
        for (const auto& delivery : fake_hid::deliveries()) EXPECT_NE(delivery.device, newcomer);
    }

    std::array<std::vector<std::uint8_t>, 2> bytes;
    ServiceRequest request;
    RecordingClient client;
    ServiceInbox inbox;
};

fake_hid::DeviceScript unit_on(const std::string& port, const Scenario& scenario)
{
    // The serial number is made from the port, so "1-2" gives "SN-1-2" and no two ports share one.
    // The letter by letter widening holds for plain ASCII port names. The scenario's script runs
    // last and so may override what was set here.
    fake_hid::DeviceScript script = fake_hid::unit_on_port(port, L"SN-" + std::wstring(port.begin(), port.end()));
    scenario.script(script);
    return script;
}

TEST_P(RunService, ASingleDeviceIsTheUnitItsClientHearsAbout)
{
    const Scenario& scenario = scenarios()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(scenario.name);
    fake_hid::add_device(unit_on("1-1", scenario));
    // The two numbers are the swapped device's index and the count of devices added so far: 0 and
    // 1 here, 1 and 4 in the station test. This has to come before run_service, which calls
    // client.on_status while it runs.
    const int newcomer = swap_in(scenario, "1-1", 0, 1, client.story, client.on_status);
    request.retries = scenario.retries;

    const double began = fake_hid::now();
    const ServiceEnd end = run_service(request, client, inbox);

    // A wait ends when its device is back, not at its limit.
    if (scenario.heard.back().find("not_back") == std::string::npos) {
        // This measures the whole run, so its waits together must stay under a single 20 second
        // limit. Scenarios that end in not_back are left out, since they do use up the limit.
        EXPECT_LT(fake_hid::now() - began, request.reboot_timeout_seconds);
    }
    const auto lines = client.story.lines();
    // A newcomer on the port must not become a second unit. The assertion also guards at(1) below,
    // which throws if unit 1 is absent.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(joined(lines.at(1)), joined(scenario.heard));
    // The run ends as its unit did, and names the stage that failed.
    const bool completed = scenario.heard.back().starts_with("unit completed");
    EXPECT_EQ(end.outcome == Outcome::completed, completed);
    EXPECT_EQ(end.units, 1);
    EXPECT_EQ(end.units_failed, completed ? 0 : 1);
    // Both stages have an entry even if the first one failed and the second was not run.
    ASSERT_EQ(end.stages.size(), 2u);
    if (!completed) {
        ASSERT_TRUE(end.failure.has_value());
        EXPECT_EQ(end.outcome, end.failure->outcome);
        // The 5 is the length of "unit ". For write_failed, 12 letters long, the first 17
        // characters of the last line are compared: "unit write_failed", without the bracketed
        // stage list.
        EXPECT_EQ("unit " + std::string(outcome_word(end.outcome)),
                  scenario.heard.back().substr(0, 5 + outcome_word(end.outcome).size()));
    }
    const auto stages = fake_hid::stages(0);
    EXPECT_EQ(static_cast<int>(stages.size()), scenario.stages_received);
    for (std::size_t i = 0; i < stages.size(); ++i) {
        // A stage broken off midway counts towards stages_received, but its partial image is not
        // compared.
        if (stages[i].complete) {
            EXPECT_EQ(stages[i].image, bytes[i]) << "stage " << i + 1;
        }
    }
    expect_untouched(newcomer);
}

TEST_P(RunService, FourUnitsAtOnceEachHearOnlyTheirOwnDevice)
{
    const Scenario& scenario = scenarios()[static_cast<std::size_t>(GetParam())];
    // Relies on the healthy scenario being the first in the list; the retry cases below build on
    // the same entry.
    const Scenario& healthy = scenarios()[0];
    SCOPED_TRACE(scenario.name);
    // The scenario's device between healthy ones, so that a story told to the wrong unit shows.
    const std::vector<std::string> ports = {"1-1", "1-2", "1-3", "1-4"};
    // Devices get their indexes in the order they are added, so index 1 is the device on "1-2".
    // The checks on device 1 below rest on that.
    for (std::size_t i = 0; i < ports.size(); ++i) fake_hid::add_device(unit_on(ports[i], i == 1 ? scenario : healthy));
    const int newcomer = swap_in(scenario, "1-2", 1, 4, client.story, client.on_status);
    request.mode = ServiceMode::station;
    request.retries = scenario.retries;

    const ServiceEnd end = run_service(request, client, inbox);

    const auto told = client.story.lines();
    ASSERT_EQ(told.size(), ports.size());
    std::set<std::string> ports_heard;
    for (const auto& [unit, lines] : told) {
        // Units are matched to devices by port, because the order in which a station numbers its
        // units is not assumed.
        const std::string port = client.story.port_of(unit);
        ports_heard.insert(port);
        EXPECT_EQ(joined(lines), joined(port == "1-2" ? scenario.heard : healthy.heard)) << "unit on " << port;
    }
    // Four units with two on the same port would pass the size check above, but leave only three
    // ports in this set.
    EXPECT_EQ(ports_heard, std::set<std::string>(ports.begin(), ports.end()));
    const bool completed = scenario.heard.back().starts_with("unit completed");
    // A station with a failed unit ends as plain failed, whereas a single device's run ends with
    // that unit's own outcome.
    EXPECT_EQ(end.outcome, completed ? Outcome::completed : Outcome::failed);
    EXPECT_EQ(end.units, 4);
    EXPECT_EQ(end.units_failed, completed ? 0 : 1);
    for (int device = 0; device < 4; ++device) {
        const auto stages = fake_hid::stages(device);
        EXPECT_EQ(static_cast<int>(stages.size()), device == 1 ? scenario.stages_received : 2) << "device " << device;
        for (std::size_t i = 0; i < stages.size(); ++i) {
            if (stages[i].complete) {
                EXPECT_EQ(stages[i].image, bytes[i]) << "device " << device << " stage " << i + 1;
            }
        }
    }
    expect_untouched(newcomer);
}

// --retries: a stage that failed for a cause that may pass is tried again once the unit is back on
// its port, never more often than the retries allow; other causes never.
TEST_F(RunService, FailedStagesAreTriedAgainOnlyForCausesThatMayPassAndWithinTheRetries)
{
    using fake_hid::StartReply;
    struct Case {
        const char* name;
        // Changes a healthy unit on port "1-1" that has a serial number; what it leaves alone
        // stays healthy.
        std::function<void(fake_hid::DeviceScript&)> script;
        // Counted on top of the first attempt: 2 allows three attempts.
        int retries;
        std::vector<std::string> heard;
        std::vector<int> delivered;  // the rows whose images arrived whole, in order
        bool events = true;          // the system tells of devices coming and going
        std::function<void(const StageInfo&)> on_stage_started = nullptr;
    };
    const std::vector<Case> cases = {
        {"the start is not answered once",
         [](auto& s) {
             // Each start takes the next reply. The first attempt gets the timeout and the second
             // is accepted; stage 2 starts after the list has run out and is still expected to
             // complete.
             s.start_replies = {StartReply::Timeout, StartReply::Accept};
         },
         1,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_no_reply", "retry 1 after start_no_reply, attempt 2",
          "stage 1 of 2, 3000 bytes, attempt 2", "end 1 completed 2/2 frames", "stage 2 of 2, 7100 bytes",
          "end 2 completed 4/4 frames", "unit completed [complete#2 complete] attempts 2"},
         {0, 1}},
        {"pulled mid-image and plugged in again",
         [](auto& s) {
             // The broken image is sent again from its beginning, and only the whole one counts as
             // delivered, so row 0 appears once in the list.
             s.vanish_at_block = 1;
             s.back_after_pull = 2;
         },
         1,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 device_lost", "retry 1 after device_lost, attempt 2",
          "stage 1 of 2, 3000 bytes, attempt 2", "end 1 completed 2/2 frames", "stage 2 of 2, 7100 bytes",
          "end 2 completed 4/4 frames", "unit completed [complete#2 complete] attempts 2"},
         {0, 1}},
        {"a write fails in the second image, and the fixture resets the unit",
         [](auto& s) {
             // Write 101. The first image takes 65 writes, a start and 2 frames of 32; then come
             // the second image's start, its first frame of 32, and 3 writes into its second
             // frame. Stage 1 is complete by then and must not be sent again.
             s.fail_write_at = (1 + 2 * 32) + 1 + 32 + 3;
             s.back_after_pull = 2;
         },
         2,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 completed 2/2 frames", "stage 2 of 2, 7100 bytes",
          "end 2 write_failed", "retry 2 after write_failed, attempt 2", "stage 2 of 2, 7100 bytes, attempt 2",
          "end 2 completed 4/4 frames", "unit completed [complete complete#2] attempts 2"},
         {0, 1}},
        {"late back from its first reboot",
         [](auto& s) { s.reboot_seconds = 25; },
         1,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 completed 2/2 frames", "retry 2 after not_back, attempt 2",
          "stage 2 of 2, 7100 bytes, attempt 2", "end 2 completed 4/4 frames",
          "unit completed [complete complete#2] attempts 2"},
         {0, 1}},
        // It may hold part of a frame: only a unit that has left and come back is tried again.
        {"a write fails and the unit stays",
         [](auto& s) { s.fail_write_at = 1 + 32 + 3; },
         3,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 write_failed", "unit write_failed [failed@1/1 not_run]"},
         {}},
        {"pulled and never plugged in again",
         [](auto& s) { s.vanish_at_block = 1; },
         3,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 device_lost", "unit device_lost [failed@1/1 not_run]"},
         {}},
        {"silent more often than the retries allow",
         [](auto& s) {
             // The three timeouts use up the first attempt and both retries. The accept behind
             // them is there to expose a fourth attempt, which would complete the stage.
             s.start_replies = {StartReply::Timeout, StartReply::Timeout, StartReply::Timeout, StartReply::Accept};
         },
         2,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_no_reply", "retry 1 after start_no_reply, attempt 2",
          "stage 1 of 2, 3000 bytes, attempt 2", "end 1 start_no_reply", "retry 1 after start_no_reply, attempt 3",
          "stage 1 of 2, 3000 bytes, attempt 3", "end 1 start_no_reply",
          "unit start_no_reply [failed#3 not_run] attempts 3"},
         {}},
        {"the retries are the unit's, not each stage's",
         [](auto& s) {
             // Stage 1 spends the one retry, so the timeout at stage 2 ends the unit. If each
             // stage had its own retry, the last accept would let the unit complete.
             s.start_replies = {StartReply::Timeout, StartReply::Accept, StartReply::Timeout, StartReply::Accept};
         },
         1,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_no_reply", "retry 1 after start_no_reply, attempt 2",
          "stage 1 of 2, 3000 bytes, attempt 2", "end 1 completed 2/2 frames", "stage 2 of 2, 7100 bytes",
          "end 2 start_no_reply", "unit start_no_reply [complete#2 failed] attempts 2"},
         {0}},
        {"a refused start",
         [](auto& s) {
             // A refusal is an answer, not a passing silence. The accept that follows would make a
             // wrong retry succeed and so show in the story.
             s.start_replies = {StartReply::WrongCommand, StartReply::Accept};
         },
         3,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_refused", "unit start_refused [failed not_run]"},
         {}},
        {"a device that will not open",
         [](auto& s) { s.failing_opens = 1; },
         3,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 open_failed", "unit open_failed [failed not_run]"},
         {}},
        {"a device this user may not open",
         [](auto& s) {
             // Just one open fails, so a retry would get through; that none is made is what the
             // case proves. The denied flag changes the outcome from open_failed to
             // permission_denied.
             s.failing_opens = 1;
             s.open_denied = true;
         },
         3,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 permission_denied", "unit permission_denied [failed not_run]"},
         {}},
        {"no retries asked for",
         [](auto& s) {
             // With no retries asked for, the client is not told of a stage not retried either:
             // the unit's end follows directly on the stage's.
             s.start_replies = {StartReply::Timeout, StartReply::Accept};
         },
         0,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_no_reply", "unit start_no_reply [failed not_run]"},
         {}},
        // A unit without a serial number cannot be told from the next one on its port: it is tried
        // again only where it never left, and said so where it is not.
        {"without a serial number, unanswered while it stayed on its port",
         [](auto& s) {
             // Takes away the serial number unit_on gave. The story is the same as in the first
             // case, because the unit was watched and never left its port.
             no_serial(s);
             s.start_replies = {StartReply::Timeout, StartReply::Accept};
         },
         1,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_no_reply", "retry 1 after start_no_reply, attempt 2",
          "stage 1 of 2, 3000 bytes, attempt 2", "end 1 completed 2/2 frames", "stage 2 of 2, 7100 bytes",
          "end 2 completed 4/4 frames", "unit completed [complete#2 complete] attempts 2"},
         {0, 1}},
        {"without a serial number, unanswered while a device left its port",
         [](auto& s) {
             no_serial(s);
             s.start_replies = {StartReply::Timeout, StartReply::Accept};
         },
         1,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_no_reply", "not retried 1 after start_no_reply",
          "unit start_no_reply [failed not_run]"},
         {},
         true,
         [](const StageInfo&) {
             // Fired as the stage starts, so the departure is known before the timeout is judged.
             // The test device itself stays; the event alone must be enough to rule out a retry.
             fake_hid::fire({false, "port 1-1"});
         }},
        {"without a serial number, unanswered where no device events tell",
         [](auto& s) {
             // Here events is false, so the run gets no_watch: with nothing to show that the unit
             // stayed, it is treated as if it might have left.
             no_serial(s);
             s.start_replies = {StartReply::Timeout, StartReply::Accept};
         },
         1,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_no_reply", "not retried 1 after start_no_reply",
          "unit start_no_reply [failed not_run]"},
         {},
         false},
        {"without a serial number, pulled mid-image and plugged in again",
         [](auto& s) {
             no_serial(s);
             s.vanish_at_block = 1;
             // With a serial number the same pull and return earns a retry; without one, the
             // returning device could be another unit.
             s.back_after_pull = 2;
         },
         1,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 device_lost", "not retried 1 after device_lost",
          "unit device_lost [failed@1/1 not_run]"},
         {}},
        {"without a serial number, a write fails and the fixture resets it",
         [](auto& s) {
             no_serial(s);
             // Write 36: the start, the first frame of 32, and 3 writes into the second frame.
             s.fail_write_at = 1 + 32 + 3;
             s.back_after_pull = 2;
         },
         1,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 write_failed", "not retried 1 after write_failed",
          "unit write_failed [failed@1/1 not_run]"},
         {}},
        {"without a serial number, late back from its first reboot",
         [](auto& s) {
             no_serial(s);
             // 25 seconds exceed the limit of 20, so stage 2 fails while still waiting to start.
             // That is why the story has no start or end line for it.
             s.reboot_seconds = 25;
         },
         1,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 completed 2/2 frames", "not retried 2 after not_back",
          "unit not_back [complete failed]"},
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's device and its deliveries, so that the counts below belong to
        // this case alone.
        fake_hid::reset();
        RecordingClient heard;
        heard.on_stage_started = c.on_stage_started;
        fake_hid::DeviceScript script = unit_on("1-1", scenarios()[0]);
        // Has to follow unit_on, or the serial number would be put back after no_serial had
        // removed it.
        c.script(script);
        fake_hid::add_device(script);
        request.retries = c.retries;
        // Set anew for each case, as are the retries, because the request is shared by the whole
        // loop.
        request.watch_devices = c.events ? fake_hid::watch_devices : no_watch;
        run_service(request, heard, inbox);
        const auto lines = heard.story.lines();
        EXPECT_EQ(lines.size(), 1u);
        // The size check above does not stop the test, so that later cases still run; a missing
        // unit 1 therefore compares as an empty story instead of throwing.
        EXPECT_EQ(joined(lines.count(1) ? lines.at(1) : std::vector<std::string>{}), joined(c.heard));
        const auto delivered = fake_hid::deliveries();
        EXPECT_EQ(delivered.size(), c.delivered.size());
        // Stops at the shorter list, so a wrong count is reported above without reading past
        // either end.
        for (std::size_t i = 0; i < std::min(delivered.size(), c.delivered.size()); ++i)
            EXPECT_EQ(delivered[i].image, bytes[static_cast<std::size_t>(c.delivered[i])]) << "delivery " << i;
    }
}

// Range leaves out its upper end, so the indexes run from 0 to the last scenario. Each one runs
// through both TEST_P bodies.
INSTANTIATE_TEST_SUITE_P(Devices, RunService, ::testing::Range(0, static_cast<int>(scenarios().size())),
                         [](const auto& info) { return scenario_test_name(info.param); });

}  // namespace
