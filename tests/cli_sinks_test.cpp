// What halvex-flash's sinks hear of each unit's life, against every way a test device can behave:
// the same story the run service tells, for a single unit and for each of a station's four, each
// unit hearing only its own device's story and each device getting only its own stages.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"
#include "tests/support/unit_story.h"

#include "cli/flash.h"
#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <set>

namespace {

// Every call a sink gets, as the unit's story; the line's events counted.
class RecordingSink : public UnitSink {
public:
    void unit_started(UnitId unit, const HidDeviceRecord& device) override { story.started(unit, device.port); }
    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes) override
    {
        story.stage_started(unit, stage, bytes);
    }
    void progress(UnitId unit, const Progress& progress) override { story.progress(unit, progress); }
    void status(UnitId unit, const Status& status, const std::string& text) override
    {
        // The wording handed to a sink must equal what status_text makes of the same status, so a
        // text that drifts from its status fails here, on whichever unit it happens.
        EXPECT_EQ(text, status_text(status));
        story.status(unit, status);
        // The status is already in the story when the hook runs, so whatever the hook changes
        // among the devices comes after it. A test that sets no hook leaves this empty, hence the
        // check.
        if (on_status) on_status(unit, status);
    }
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
    void unit_finished(UnitId unit, const UnitEnd& end) override
    {
        EXPECT_FALSE(end.record.station.empty()) << "a sink is told the record as it is written";
        story.finished(unit, end);
    }

    UnitStory story;
    std::function<void(UnitId, const Status&)> on_status;  // on the unit's worker
};

// The parameter is an index into scenarios(); each test runs once for every scenario.
class Sinks : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        for (int row = 0; row < 2; ++row) {
            // Row 0 is 3000 bytes and row 1 is 7100, so an image sent in the other's stage cannot
            // compare equal in expect_stages.
            bytes[row] = pattern_image(row == 0 ? 3000 : 7100, 31 + row);
            paths[row] = write_temp_image(bytes[row], "sinks" + std::to_string(row) + ".bin");
        }
    }
    void TearDown() override
    {
        EXPECT_EQ(fake_hid::open_handles(), 0);
        set_current_language("en");
        trace_capture::stop();
    }

    // Runs the whole command in this process and returns its exit status. The arguments are taken
    // by value because the options common to all runs are appended to them.
    int flash(std::vector<std::string> arguments, const Scenario& scenario)
    {
        arguments.insert(arguments.end(), {"--reboot-timeout", "20", "--retries", std::to_string(scenario.retries),
                                           "--main", paths[0], "--ui", paths[1]});
        FlashIo io;
        io.console.out_fd = out.fd();
        io.console.err_fd = err.fd();
        // Every variable reads as unset, so the environment of whoever runs the tests cannot
        // change a run.
        io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        io.watch_devices = fake_hid::watch_devices;
        // One sink serves all the units of a run; the story keeps them apart by the unit id that
        // comes with each call.
        io.watcher = &sink;
        return flash_main(arguments, io);
    }

    static fake_hid::DeviceScript unit_on(const std::string& port, const Scenario& scenario)
    {
        // The serial number is made from the port, so no two units of a station share one: port
        // 1-2 gives SN-1-2. Copying char by char into a wide string is enough for the ASCII port
        // names used here.
        fake_hid::DeviceScript script = fake_hid::unit_on_port(port, L"SN-" + std::wstring(port.begin(), port.end()));
        // Applied last, so the scenario's behaviour goes on top of the plain unit's.
        scenario.script(script);
        return script;
    }

    void expect_stages(int device, int received)
    {
        const auto stages = fake_hid::stages(device);
        EXPECT_EQ(static_cast<int>(stages.size()), received) << "device " << device;
        // Bounded by both sizes: a device may have received fewer stages than there are images, or
        // more.
        for (std::size_t i = 0; i < stages.size() && i < 2; ++i) {
            // A stage that was cut short counts towards the number received, but its partial image
            // is not compared.
            if (stages[i].complete) {
                EXPECT_EQ(stages[i].image, bytes[i]) << "device " << device << " stage " << i + 1;
            }
        }
    }
    static void expect_untouched(int newcomer)
    {
        // A negative index means the scenario swaps no device in, so there is nothing to check.
        if (newcomer >= 0) {
            EXPECT_TRUE(fake_hid::stages(newcomer).empty()) << "the newcomer was written to";
        }
    }

    std::array<std::vector<std::uint8_t>, 2> bytes;
    std::array<std::string, 2> paths;
    CaptureFile out{"stdout"}, err{"stderr"};
    RecordingSink sink;
};

// The exit status the unit's story ends with, alone.
int exit_status_of(const std::vector<std::string>& heard)
{
    const std::string last = heard.back();
    // Takes the word after "unit ". In "unit completed" no further space is found, and substr
    // clamps the huge length to the end, giving "completed"; anything after a second space is
    // dropped. The story must not be empty.
    const std::string word = last.substr(5, last.find(' ', 5) - 5);
    for (std::size_t i = 0; i < OUTCOME_COUNT; ++i)
        if (outcome_word(static_cast<Outcome>(i)) == word) return outcome_info(static_cast<Outcome>(i)).exit_code;
    ADD_FAILURE() << "no outcome " << word;
    return -1;
}

TEST_P(Sinks, ASingleUnitsSinksHearItsWholeLife)
{
    const Scenario& scenario = scenarios()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(scenario.name);
    fake_hid::add_device(unit_on("1-1", scenario));
    const int newcomer = swap_in(scenario, "1-1", 0, 1, sink.story, sink.on_status);

    EXPECT_EQ(flash({"--port", "1-1"}, scenario), exit_status_of(scenario.heard)) << err.text();

    const auto lines = sink.story.lines();
    // Fatal, because the next line dereferences the first entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(joined(lines.begin()->second), joined(scenario.heard));
    expect_stages(0, scenario.stages_received);
    expect_untouched(newcomer);
}

TEST_P(Sinks, EachOfFourUnitsSinksHearOnlyItsOwnDevice)
{
    const Scenario& scenario = scenarios()[static_cast<std::size_t>(GetParam())];
    const Scenario& healthy = scenarios()[0];
    SCOPED_TRACE(scenario.name);
    const std::vector<std::string> ports = {"1-1", "1-2", "1-3", "1-4"};
    // Only the second device, on port 1-2, acts out the scenario; its three neighbours follow
    // scenario 0.
    for (std::size_t i = 0; i < ports.size(); ++i) fake_hid::add_device(unit_on(ports[i], i == 1 ? scenario : healthy));
    const int newcomer = swap_in(scenario, "1-2", 1, 4, sink.story, sink.on_status);

    // A station ends with the plain failed status whatever the reason its unit failed for, whereas
    // a single unit's run ends with the status of its own outcome.
    const bool completed = scenario.heard.back().starts_with("unit completed");
    EXPECT_EQ(flash({"--station", "--port", "1-1,1-2,1-3,1-4"}, scenario),
              exit_code_of(completed ? Outcome::completed : Outcome::failed))
        << err.text();

    const auto told = sink.story.lines();
    ASSERT_EQ(told.size(), ports.size());
    std::set<std::string> ports_heard;
    for (const auto& [unit, lines] : told) {
        // The port is looked up for each unit, so the test does not depend on which unit id a port
        // was given.
        const std::string port = sink.story.port_of(unit);
        ports_heard.insert(port);
        EXPECT_EQ(joined(lines), joined(port == "1-2" ? scenario.heard : healthy.heard)) << "unit on " << port;
    }
    // With exactly four units told, equal sets also prove that no two of them were on the same
    // port.
    EXPECT_EQ(ports_heard, std::set<std::string>(ports.begin(), ports.end()));
    for (int device = 0; device < 4; ++device) expect_stages(device, device == 1 ? scenario.stages_received : 2);
    expect_untouched(newcomer);
}

// The range excludes its end, so it covers each index of scenarios(), and a scenario added there
// is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Devices, Sinks, ::testing::Range(0, static_cast<int>(scenarios().size())),
                         [](const auto& info) { return scenario_test_name(info.param); });

}  // namespace
