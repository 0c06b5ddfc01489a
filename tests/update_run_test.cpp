// Whole update runs against the fake device on the virtual clock: stage order, the wait
// between stages, the status texts and the worker's life.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/run_support.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "outcomes/outcome_table.h"
#include "engine/hid_iap.h"
#include "engine/update_run.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using fake_hid::StartReply;

// Guards `statuses` and `typed`, which the worker appends to while a test may be reading. The
// plain `clear()` calls are made while no run is going.
std::mutex status_mutex;
std::vector<std::string> statuses;                  // as the window words them
std::vector<Status> typed;                          // as the run reports them
// Called after the lock on `status_mutex` is released, so a hook may sleep, throw or call
// `status_log` without blocking other readers. It is set before the run starts, since the worker
// reads it without a lock.
std::function<void(const std::string&)> on_status;  // a test's hook, run inside the sink

// Returns a copy made under the lock, so a test can index and search it while the worker goes on
// adding statuses.
std::vector<std::string> status_log()
{
    std::lock_guard lock(status_mutex);
    return statuses;
}

std::string wait_text(int remaining)
{
    return "Waiting for the device to reboot and reconnect as HID IAP... " + std::to_string(remaining) + "s remaining.";
}

// Base of the run tests. The stages run on a worker thread owned by `workers`, so a test has to
// join before it reads plain members such as `rows_touched`.
class UpdateRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        statuses.clear();
        typed.clear();
        on_status = nullptr;
        // Keeps the finished text. Because it is worded at the moment it is set, a later change of
        // language leaves the entries already in the list as they are.
        context.status = [](const std::string& text) {  // on the worker, worded when the run sets it
            {
                std::lock_guard lock(status_mutex);
                statuses.push_back(text);
            }
            if (on_status) on_status(text);
        };
        // Gets the same statuses as a key with named values, free of any language.
        context.observer.status = [](const Status& status) {
            std::lock_guard lock(status_mutex);
            typed.push_back(status);
        };
        rows_touched.fill(0);
        // Counts how often a row's maximum is set, which happens once for a stage that gets as far
        // as sending. The other two callbacks are needed but have nothing to record.
        context.progress = {[this](int row, int) { rows_touched[row]++; }, [](int, int) {}, [](int) {}};
        // The sizes are 1000, 4000 and 7000 bytes, which at 2035 bytes a frame make 1, 2 and 4
        // frames. Size and pattern differ by row, so an image sent for the wrong row cannot pass
        // for the right one.
        for (int row = 0; row < 3; ++row) images[row] = pattern_image(1000 + 3000 * row, row + 1);
        for (int row = 0; row < 3; ++row) paths[row] = write_temp_image(images[row]);
    }
    void TearDown() override
    {
        // Joining comes first: until the worker is done it may still hold a device handle, trace
        // lines or use the current language.
        join_run(workers);
        EXPECT_FALSE(update_running(workers));
        EXPECT_EQ(fake_hid::open_handles(), 0) << "a device handle was left open";
        // The language is global to the process, so a test that switched to German would change
        // the texts the next one expects.
        set_current_language("en");
        trace_capture::stop();
    }
    void run(const std::array<int, 3>& ticks, const FileList& files)
    {
        // A failed ASSERT in a helper leaves the helper and not the test, so the caller's own
        // checks still run and report what they find.
        ASSERT_TRUE(shaolu(workers, ticks, files, context));
        join_run(workers);
    }

    UpdateWorkers workers;
    RunContext context;
    std::array<std::vector<std::uint8_t>, 3> images;
    FileList paths;
    std::array<int, 3> rows_touched{};
};

TEST_F(UpdateRun, RowsOneAndThreeGiveTwoStagesInRowOrder)
{
    // The drop after 0.5 s ends the first stage and starts the wait. The device is back 3 s later,
    // so the looks at 0, 1 and 2 s miss it and the one at 3 s finds it. That gives the four wait
    // texts from 180 down to 177.
    int dev = fake_hid::add_device({.disconnect_after_seconds = 0.5, .reboot_seconds = 3.0});
    run({1, 0, 1}, paths);

    const std::vector<std::string> expected = {
        "Updating firmware...",
        "Updating firmware 1 of 2...",
        wait_text(180),
        wait_text(179),
        wait_text(178),
        wait_text(177),
        "Device is ready. Continuing with next firmware stage...",
        "Updating firmware 2 of 2...",
        "Update completed",
    };
    // The stage texts count stages and not rows: rows 1 and 3 appear as 1 of 2 and 2 of 2.
    EXPECT_EQ(status_log(), expected);
    auto stages = fake_hid::stages(dev);
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0].image, images[0]);
    EXPECT_EQ(stages[1].image, images[2]);
    EXPECT_EQ(rows_touched, (std::array<int, 3>{1, 0, 1}));
    auto lines = trace_capture::lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Flashing firmware"), 2);
    // One wait for two stages, as nothing is waited for after the last one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Waiting for HID IAP to reappear after device reboot..."), 1);
    EXPECT_TRUE(trace_capture::contains("HID IAP is visible and openable again."));
}

TEST_F(UpdateRun, ThreeStagesReachTheDeviceInOrder)
{
    int dev = fake_hid::add_device({});
    run({1, 1, 1}, paths);
    auto stages = fake_hid::stages(dev);
    ASSERT_EQ(stages.size(), 3u);
    // The device records one stage per image in the order received, so with all rows in use the
    // stage index equals the row.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(stages[row].image, images[row]) << row;
    EXPECT_EQ(status_log().back(), "Update completed");
}

TEST_F(UpdateRun, RowsNeedBothATickAndAFile)
{
    // The cases cover no tick, no file, a tick and a file on different rows, and rows where both
    // meet. In the last case row 1 is ticked without a file and row 2 has both, so a single stage
    // runs and the incomplete row is skipped without an error.
    struct Case {
        std::array<int, 3> ticks;
        std::array<bool, 3> has_file;
        std::size_t stages;
    } cases[] = {
        {{0, 0, 0}, {true, true, true}, 0},  {{1, 1, 1}, {false, false, false}, 0}, {{1, 0, 0}, {false, true, true}, 0},
        {{0, 1, 0}, {true, true, false}, 1}, {{1, 1, 0}, {false, true, true}, 1},
    };
    for (const auto& c : cases) {
        fake_hid::reset();
        statuses.clear();
        int dev = fake_hid::add_device({});
        FileList files;
        for (int row = 0; row < 3; ++row)
            if (c.has_file[row]) files[row] = paths[row];
        // `run` asserts that the press is accepted, so this holds even with no usable row. Such a
        // run ends with the request for a file as its one status and never reaches the device.
        run(c.ticks, files);
        EXPECT_EQ(fake_hid::stages(dev).size(), c.stages);
        if (c.stages == 0)
            EXPECT_EQ(status_log(), std::vector<std::string>{"Please select a firmware file first."});
        else
            EXPECT_EQ(status_log().back(), "Update completed");
    }
}

TEST_F(UpdateRun, SingleStageHasNoWait)
{
    // The device never drops off, so the watch after the transfer runs its full 180 s, all of it
    // virtual.
    fake_hid::add_device({.disconnect_after_seconds = -1});
    run({0, 0, 1}, paths);
    EXPECT_EQ(status_log(),
              (std::vector<std::string>{"Updating firmware...", "Updating firmware 1 of 1...", "Update completed"}));
    EXPECT_FALSE(trace_capture::contains("Waiting for HID IAP to reappear after device reboot..."));
}

TEST_F(UpdateRun, DeviceBackAtTheFirstProbe)
{
    fake_hid::add_device({.disconnect_after_seconds = -1});  // never went away
    run({1, 1, 0}, paths);
    auto log = status_log();
    auto at = std::find(log.begin(), log.end(), wait_text(180));
    ASSERT_NE(at, log.end());
    // The look comes right after the first wait text, with no pause before it, so a device that is
    // already there costs a single text.
    EXPECT_EQ(*(at + 1), "Device is ready. Continuing with next firmware stage...");
    EXPECT_EQ(log.back(), "Update completed");
}

TEST_F(UpdateRun, DeviceNeverBackTimesOutAndStops)
{
    int dev = fake_hid::add_device({.reboot_seconds = -1});
    run({1, 1, 1}, paths);
    auto log = status_log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 2], "Timed out waiting for the device to reconnect as HID IAP.");
    EXPECT_EQ(log.back(), "Update failed. Check the device and try again.");
    // One text for each look, from 180 down to 1 second remaining. The text for 0 never appears,
    // because the loop ends as the limit is reached.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& s) { return s.starts_with("Waiting for the device"); }),
              180);
    // The two entries before it are the general text and that of stage 1. The three entries at the
    // end are the last wait text, the timeout and the final failure.
    EXPECT_EQ(log[2], wait_text(180));
    EXPECT_EQ(log[log.size() - 3], wait_text(1));
    EXPECT_EQ(fake_hid::stages(dev).size(), 1u);
    EXPECT_TRUE(trace_capture::contains("Timed out waiting for HID IAP to reappear."));
}

// The window's wait is its loop and no more: it looks while fewer seconds than the limit have
// passed, once a second from the device's drop, then times out. A device that opens at the last
// look passes; one that would open half a second after it, or stays visible but will not open,
// is not looked at again. The wait's trace, whole, and its statuses.
TEST_F(UpdateRun, TheWindowsWaitLooksOnlyWithinItsLimit)
{
    const std::string waiting = "Waiting for HID IAP to reappear after device reboot...";
    const std::string not_ready = "HID IAP visible but not ready to open yet: fake: device not ready";
    const std::string timed_out = "Timed out waiting for HID IAP to reappear.";
    struct Case {
        const char* name;
        fake_hid::DeviceScript device;  // drops off 0.5 s after its last frame, which starts the wait
        std::vector<std::string> wait_trace;
        std::vector<std::string> last_statuses;
    };
    // Looks fall at 0, 1, ... 179 s after the drop, the last with 1 s remaining. Back at 178.5 s
    // is caught by the look at 179 s, while back at 179.5 s would need one at 180 s. In the third
    // case the device is visible from 100 s but opens only at 100 + 80.5 = 180.5 s, after the last
    // look.
    const std::vector<Case> cases = {
        {"back at the last look",
         {.reboot_seconds = 178.5},
         {waiting, "HID IAP is visible and openable again."},
         {wait_text(1), "Device is ready. Continuing with next firmware stage...", "Updating firmware 2 of 2...",
          "Update completed"}},
        {"back just after the last look",
         {.reboot_seconds = 179.5},
         {waiting, timed_out},
         {wait_text(1), "Timed out waiting for the device to reconnect as HID IAP.",
          "Update failed. Check the device and try again."}},
        {"visible from 100 s, openable only after 180 s",
         {.reboot_seconds = 100, .not_openable_seconds = 80.5},
         [&] {
             std::vector<std::string> lines = {waiting};
             // One line for each look at a visible device that will not open: 100 to 179 s is 80
             // looks.
             lines.insert(lines.end(), 80, not_ready);  // at 100 s to 179 s
             lines.push_back(timed_out);
             return lines;
         }(),
         {wait_text(1), "Timed out waiting for the device to reconnect as HID IAP.",
          "Update failed. Check the device and try again."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_hid::reset();
        trace_capture::clear();
        statuses.clear();
        fake_hid::add_device(c.device);
        run({1, 1, 0}, paths);
        const auto lines = trace_capture::lines_without_time();
        const auto wait = std::find(lines.begin(), lines.end(), waiting);
        ASSERT_NE(wait, lines.end());
        // Cuts out the part from the start of the wait to the next stage. When no stage follows,
        // the inner find returns the end, so the part then reaches to the last line and proves
        // that nothing comes after the timeout.
        EXPECT_EQ(std::vector<std::string>(wait, std::find(wait, lines.end(), "Flashing firmware")), c.wait_trace);
        const auto log = status_log();
        ASSERT_GE(log.size(), c.last_statuses.size());
        EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(c.last_statuses.size()), log.end()),
                  c.last_statuses);
        // All three cases give 180 texts, even the one that succeeds, because its device is found
        // by the very last look.
        EXPECT_EQ(
            std::count_if(log.begin(), log.end(), [](auto& s) { return s.starts_with("Waiting for the device"); }),
            180);
    }
}

// halvex-flash's wait, whose pause says when a look is worth it, looks once more as its limit
// passes: a unit whose arrival cut the last pause short is back, not late.
TEST_F(UpdateRun, AWaitWithAPauseLooksOnceMoreAtItsLimit)
{
    // Starts out as the opposite of what is expected, so the check below passes only if the wait
    // has written its result.
    WaitEnd ended = WaitEnd::timed_out;
    WaitTarget target;
    target.ended = &ended;
    // Stands in for the pause between looks: it moves the clock itself, and its return value says
    // whether a look is worth it. It answers false until the limit, so the device it then adds can
    // be found only by a look made after the time is up.
    target.pause = [](double seconds) {
        fake_hid::advance_clock(seconds);
        if (fake_hid::now() < HID_IAP_REAPPEAR_TIMEOUT_SECONDS) return false;
        fake_hid::add_device({});  // as the limit passes
        return true;
    };
    EXPECT_TRUE(wait_for_hid_iap_reappear(nullptr, HID_IAP_REAPPEAR_TIMEOUT_SECONDS, target));
    EXPECT_EQ(ended, WaitEnd::back);
    EXPECT_EQ(trace_capture::lines(),
              (std::vector<std::string>{"Waiting for HID IAP to reappear after device reboot...",
                                        "HID IAP is visible and openable again."}));
}

TEST_F(UpdateRun, VisibleButNotYetOpenableDeviceIsWaitedFor)
{
    // Visible 2 s after the drop and openable 3 s later, at 5 s. Being in the enumeration is not
    // enough to end the wait: the device must also open, or the next stage would start too early
    // and fail.
    fake_hid::add_device({.reboot_seconds = 2.0, .not_openable_seconds = 3.0});
    run({1, 1, 0}, paths);
    EXPECT_EQ(status_log().back(), "Update completed");
    EXPECT_TRUE(trace_capture::contains("HID IAP visible but not ready to open yet: fake: device not ready"));
}

TEST_F(UpdateRun, FailedStageStopsTheRunWithoutAWait)
{
    int dev = fake_hid::add_device({.start_replies = {StartReply::Short}});
    run({1, 1, 1}, paths);
    // The total of 3 stays in the text although the run ends at the first stage. No wait text
    // appears, since waiting is of use only before a further stage.
    EXPECT_EQ(status_log(), (std::vector<std::string>{"Updating firmware...", "Updating firmware 1 of 3...",
                                                      "Update failed. Check the device and try again."}));
    EXPECT_EQ(fake_hid::stages(dev).size(), 1u);
}

// The window's run never tries a stage again, even for a cause that may pass with the device
// back at once: the user decides.
TEST_F(UpdateRun, TheWindowsRunNeverRetriesAStage)
{
    // The device is lost while block 0 is written and is back 1 s later, so a second try could
    // work. One recorded stage and zero retries show that none was made.
    int dev = fake_hid::add_device({.vanish_at_block = 0, .back_after_pull = 1});
    run({1, 1, 0}, paths);
    const auto result = last_run_result(workers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::device_lost);
    EXPECT_EQ(result->retries, 0);
    EXPECT_EQ(fake_hid::stages(dev).size(), 1u);
    EXPECT_EQ(status_log().back(), "Update failed. Check the device and try again.");
}

TEST_F(UpdateRun, StatusFollowsALanguageSwitchMidRun)
{
    fake_hid::add_device({});
    // The hook runs on the worker between two statuses, so the switch lands at the same point in
    // each run.
    on_status = [](const std::string& text) {
        if (text == "Updating firmware 1 of 2...") set_current_language("de");
    };
    run({1, 0, 1}, paths);
    auto log = status_log();
    EXPECT_EQ(log[1], "Updating firmware 1 of 2...");
    // Both the wait text and the final one are German from here on: each status looks up the
    // language when it is made, not when the run starts.
    EXPECT_EQ(log[2], "Warten, bis das Gerät neu startet und sich wieder als HID IAP verbindet... noch 180s.");
    EXPECT_EQ(log.back(), "Aktualisierung abgeschlossen");
}

// A language switch lands either before the final status is made or after the run is over, never
// between the two: the window then shows the ready text rather than an old-language final status.
TEST_F(UpdateRun, LanguageSwitchCannotFallBetweenTheFinalStatusAndTheEnd)
{
    fake_hid::add_device({});
    // Set by the worker and read by the test's thread, hence atomic. As statics they can be used
    // in the hook without a capture, and they are set back on the next line because they would
    // keep their values if the test ran again.
    static std::atomic<bool> in_final_status, final_status_done;
    in_final_status = final_status_done = false;
    on_status = [](const std::string& text) {
        if (text != "Update completed") return;
        in_final_status = true;
        // Holds the worker inside the final status for 200 ms of real time, which leaves a wide
        // gap in which the switch below would fall if nothing kept it out.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow hand-over
        final_status_done = true;
    };
    ASSERT_TRUE(shaolu(workers, {1, 0, 0}, paths, context));
    // Real time, not virtual: this loop waits for another thread, and the limit turns a run that
    // never gets there into a failed test instead of a hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!in_final_status && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(in_final_status) << "the run never reached \"Update completed\": " << status_log().back();
    bool switched_after_final_status = false;
    // The call has to hold the switch back until the final status has been handed over, and then
    // report the run as over. If the switch came first, `switched_after_final_status` would be
    // false. If the run still counted as going, the window would keep its old text.
    const bool running = update_running_after(workers, [&] {
        switched_after_final_status = final_status_done.load();
        set_current_language("de");
    });
    EXPECT_TRUE(switched_after_final_status);
    EXPECT_FALSE(running);
    join_run(workers);
    EXPECT_EQ(status_log().back(), "Update completed");
}

TEST_F(UpdateRun, SecondPressWhileRunningIsIgnoredAndALaterPressStartsAnew)
{
    int dev = fake_hid::add_device({.disconnect_after_seconds = -1});
    fake_hid::close_gate();  // holds the worker at its first device call
    ASSERT_TRUE(shaolu(workers, {1, 0, 0}, paths, context));
    EXPECT_TRUE(update_running(workers));
    // The gate guarantees that the first run is still going here. The second press must return
    // false at once, without waiting for that run and without queueing another.
    EXPECT_FALSE(shaolu(workers, {1, 0, 0}, paths, context));
    EXPECT_TRUE(trace_capture::contains("Update already running - ignoring button press"));
    fake_hid::open_gate();
    join_run(workers);
    EXPECT_FALSE(update_running(workers));
    // Counted before the next press, to show that the ignored one did not lead to a stage later
    // on.
    EXPECT_EQ(fake_hid::stages(dev).size(), 1u);

    ASSERT_TRUE(shaolu(workers, {0, 1, 0}, paths, context));
    join_run(workers);
    auto stages = fake_hid::stages(dev);
    // The device keeps its record across runs, so the later press adds a second stage to the first
    // one. It uses row 2, whose image tells the two apart.
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[1].image, images[1]);
}

TEST_F(UpdateRun, RowsChangedAfterThePressDoNotChangeTheRun)
{
    int dev = fake_hid::add_device({});
    fake_hid::close_gate();
    std::array<int, 3> ticks{1, 0, 0};
    FileList files = paths;
    ASSERT_TRUE(shaolu(workers, ticks, files, context));
    // The worker is held at the gate while the caller's arrays change. The run must therefore work
    // on its own copy of ticks and paths, taken when `shaolu` was called. Reading them later would
    // flash other rows or fail on the missing file.
    ticks = {0, 1, 1};
    files[0] = "/nonexistent";
    fake_hid::open_gate();
    join_run(workers);
    auto stages = fake_hid::stages(dev);
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].image, images[0]);
}

TEST_F(UpdateRun, AnErrorEscapingAStageFailsTheRunAndALaterRunWorks)
{
    fake_hid::add_device({});
    static bool thrown;
    // The flag makes the hook throw once. The second run sends the same text and must get through.
    thrown = false;
    on_status = [](const std::string& text) {
        if (!thrown && text == "Updating firmware 1 of 1...") {
            thrown = true;
            // Thrown on the worker from within the status sink. An exception that leaves a
            // thread's function ends the process, so the run has to catch it, trace its message
            // and finish as failed.
            throw std::runtime_error("sink broke");
        }
    };
    run({1, 0, 0}, paths);
    EXPECT_EQ(status_log().back(), "Update failed. Check the device and try again.");
    EXPECT_TRUE(trace_capture::contains("Update run stopped by an error: sink broke"));
    // The worker has been joined, so the list can be emptied without the lock. It leaves just the
    // second run's statuses for the check that follows.
    statuses.clear();
    run({1, 0, 0}, paths);
    EXPECT_EQ(status_log().back(), "Update completed");
}

TEST_F(UpdateRun, LeavingDuringARunEndsTheProcessAtOnceWithStatusZero)
{
    // In this style the child process runs the test anew from its start, rather than going on from
    // a fork of a process that may have had other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fake_hid::add_device({});
            fake_hid::close_gate();  // the worker is stuck mid-stage, as in a long transfer
            shaolu(workers, {1, 0, 0}, paths, context);
            while (!update_running(workers)) std::this_thread::yield();
            abandon_run(workers, 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// -- What the run reports, typed ---------------------------------------------------------------

TEST_F(UpdateRun, StatusesAreReportedAsKeysWithTheirValues)
{
    // The device is back 1.5 s after the drop, so the looks at 0 and 1 s miss it and the one at 2
    // s finds it: 180, 179 and 178 remaining.
    fake_hid::add_device({.disconnect_after_seconds = 0.5, .reboot_seconds = 1.5});
    run({1, 0, 1}, paths);
    std::vector<std::string> keys;
    for (const auto& status : typed) keys.emplace_back(status.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"updating_firmware", "updating_firmware_stage", "wait_reconnect",
                                              "wait_reconnect", "wait_reconnect", "device_ready",
                                              "updating_firmware_stage", "update_completed"}));
    ASSERT_EQ(typed[1].args.size(), 2u);
    // Names are compared as strings, since comparing two character pointers would compare
    // addresses.
    EXPECT_EQ(std::string(typed[1].args[0].name), "current");
    EXPECT_EQ(typed[1].args[0].value, 1);
    EXPECT_EQ(typed[1].args[1].value, 2);
    std::vector<long long> remaining;
    for (const auto& status : typed)
        if (status.key == std::string_view("wait_reconnect")) {
            ASSERT_EQ(status.args.size(), 1u);
            EXPECT_EQ(std::string(status.args[0].name), "remaining");
            remaining.push_back(status.args[0].value);
        }
    // The values arrive as numbers under a fixed name, so a receiver need not take them out of a
    // text.
    EXPECT_EQ(remaining, (std::vector<long long>{180, 179, 178}));
    const auto result = last_run_result(workers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::completed);
    ASSERT_EQ(result->results.size(), 2u);
    EXPECT_EQ(result->results[0]->outcome, Outcome::completed);
    // `row` counts from 0, so the second stage of rows 1 and 3 has row 2.
    EXPECT_EQ(result->stages[1].row, 2);
}

// Every way a stage fails has its own reason: in the run's result and in the outcome table that
// halvex-flash's exit status and message come from. The window's status stays the same for all of
// them, and its trace keeps the lines its stages write, with no line of its own for the reason.
TEST_F(UpdateRun, EveryFailureIsNamed)
{
    // `devices` is a function and not a ready device because the fake is reset for each case, and
    // the device has to be added after that.
    struct Case {
        const char* name;
        std::function<void()> devices;
        FileList files;
        Outcome reason;
        int failed_stage;  // from 1
        int exit_code;
    };
    const std::string missing = temp_dir() + "/no-such-image.bin";
    const std::string empty = write_temp_image({}, "empty.bin");
    // A single file makes a single stage, although the loop below ticks all three rows.
    const FileList one = {paths[0], "", ""};
    // The last two transfer cases use the 7000-byte image so that the failure falls after the
    // first frame: report 40 lies in the second, as one start report and 32 frame reports come
    // before it. The last case has all three files. Its first stage completes and the second is
    // the one charged with the device not coming back, which gives exit code 4 instead of the
    // general 1.
    const std::vector<Case> cases = {
        {"no device", [] {}, one, Outcome::no_device, 1, 3},
        {"open fails", [] { fake_hid::add_device({.opens_fail = true}); }, one, Outcome::open_failed, 1, 1},
        {"open refused", [] { fake_hid::add_device({.opens_fail = true, .open_denied = true}); }, one,
         Outcome::permission_denied, 1, 5},
        {"missing file", [] { fake_hid::add_device({}); }, {missing, "", ""}, Outcome::file_unreadable, 1, 1},
        {"empty file", [] { fake_hid::add_device({}); }, {empty, "", ""}, Outcome::file_unreadable, 1, 1},
        {"start refused", [] { fake_hid::add_device({.start_replies = {StartReply::WrongCommand}}); }, one,
         Outcome::start_refused, 1, 1},
        {"start unanswered", [] { fake_hid::add_device({.start_replies = {StartReply::Timeout}}); }, one,
         Outcome::start_no_reply, 1, 1},
        {"cable pulled",
         [] { fake_hid::add_device({.vanish_at_block = 1}); },
         {paths[2], "", ""},
         Outcome::device_lost,
         1,
         1},
        {"write fails",
         [] { fake_hid::add_device({.fail_write_at = 40}); },
         {paths[2], "", ""},
         Outcome::write_failed,
         1,
         1},
        {"never back", [] { fake_hid::add_device({.reboot_seconds = -1}); }, paths, Outcome::not_back, 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_hid::reset();
        trace_capture::clear();
        statuses.clear();
        c.devices();
        run({1, 1, 1}, c.files);
        const auto result = last_run_result(workers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, c.reason);
        // `results` is indexed from 0 and `failed_stage` counts from 1, so its entry is one lower.
        // The size is asserted first, because a short list would be read past its end.
        ASSERT_GE(result->results.size(), static_cast<std::size_t>(c.failed_stage));
        ASSERT_TRUE(result->results[c.failed_stage - 1]);
        EXPECT_EQ(result->results[c.failed_stage - 1]->outcome, c.reason);
        // Starting at `failed_stage` means the entry just after the failed one. An empty entry
        // stands for a stage that was not attempted, so in the last case the third stage must have
        // none.
        for (std::size_t s = c.failed_stage; s < result->results.size(); ++s)
            EXPECT_FALSE(result->results[s]) << "stage " << s + 1 << " was never attempted";
        const std::string word(outcome_word(c.reason));
        const auto lines = trace_capture::lines();
        // Searches for the outcome's word after " failed: ", the form a line naming the reason
        // would take. None may appear in the window's trace.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(" failed: " + word) != std::string::npos; }),
                  0);
        EXPECT_EQ(outcome_info(result->outcome).exit_code, c.exit_code);
        EXPECT_EQ(outcome_info(result->outcome).word, word);
        EXPECT_EQ(status_log().back(), "Update failed. Check the device and try again.");
        EXPECT_EQ(fake_hid::open_handles(), 0);
    }
}

// The window's trace, whole, for the runs whose every line is known: no device, a device that will
// not open, and a device that never comes back from its reboot.
TEST_F(UpdateRun, TheWindowsTraceOfARunWithoutItsDeviceIsExactlyTheStagesAndTheWaitsLines)
{
    const std::string no_device = "No usable HID IAP device found.";
    {
        SCOPED_TRACE("no device");
        fake_hid::add_device({.product = L"Other"});
        run({1, 0, 0}, paths);
        // Compared without removing times, since none of these lines carries one. The device that
        // does not match is still listed, as the list is traced before the choice is made.
        EXPECT_EQ(trace_capture::lines(), (std::vector<std::string>{
                                              "Flashing firmware",
                                              "HID devices: [(1155, 22352, 'Other')]",
                                              no_device,
                                          }));
    }
    {
        SCOPED_TRACE("a device that does not open");
        fake_hid::reset();
        trace_capture::clear();
        fake_hid::add_device({.opens_fail = true});
        run({1, 0, 0}, paths);
        const auto lines = trace_capture::lines();
        // Asserted before the lines are indexed. A failed open adds its own line and is then still
        // followed by the general line that no usable device was found.
        ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "Flashing firmware");
        EXPECT_EQ(lines[1], "HID devices: [(1155, 22352, 'HID IAP')]");
        EXPECT_EQ(lines[2], "Found HID IAP: 1155 22352 HID IAP");
        EXPECT_TRUE(lines[3].starts_with("HID IAP found but open failed: ")) << lines[3];
        EXPECT_EQ(lines[4], no_device);
    }
    {
        SCOPED_TRACE("never back from the reboot");
        fake_hid::reset();
        trace_capture::clear();
        fake_hid::add_device({.reboot_seconds = -1});
        run({1, 1, 0}, paths);
        const auto lines = trace_capture::lines_without_time();
        const auto wait =
            std::find(lines.begin(), lines.end(), "Waiting for HID IAP to reappear after device reboot...");
        ASSERT_NE(wait, lines.end());
        // Runs from the wait to the last line, so it also shows that the failed run adds nothing
        // to the trace after the timeout.
        EXPECT_EQ(std::vector<std::string>(wait, lines.end()),
                  (std::vector<std::string>{"Waiting for HID IAP to reappear after device reboot...",
                                            "Timed out waiting for HID IAP to reappear."}));
        // The line right before the wait closes the first stage, so that stage succeeded and the
        // run failed only in waiting for the second.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), wait).back(), "Update complete.");
        EXPECT_EQ(status_log().back(), "Update failed. Check the device and try again.");
    }
}

// An image read before the run is flashed as it was read, whatever happens to its file since.
TEST_F(UpdateRun, APreloadedImageIsFlashedAsItWasRead)
{
    int dev = fake_hid::add_device({});
    context.images[1] = std::make_shared<const std::vector<std::uint8_t>>(images[1]);
    // The path stays set although nothing is there: a row without a file would not be part of the
    // run. The stage can then complete only by using the image in `context.images`, at the same
    // index as the row.
    FileList files = {"", temp_dir() + "/gone.bin", ""};  // the file is not there any more
    run({0, 1, 0}, files);
    auto stages = fake_hid::stages(dev);
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].image, images[1]);
    EXPECT_EQ(status_log().back(), "Update completed");
}

// The run owner never holds the process back: waiting is a choice, with a limit.
TEST_F(UpdateRun, TheOwnerWaitsOnlyAsAsked)
{
    fake_hid::add_device({});
    fake_hid::close_gate();
    ASSERT_TRUE(shaolu(workers, {1, 0, 0}, paths, context));
    // The gate keeps the worker from finishing, so the 20 ms of real time run out and the call
    // returns false. The run goes on, which is why it can be joined below.
    EXPECT_FALSE(wait_for_run(workers, std::chrono::milliseconds(20)));
    // There is no result while the run is going, so a caller cannot mistake an unfinished run for
    // a finished one.
    EXPECT_FALSE(last_run_result(workers));
    fake_hid::open_gate();
    join_run(workers);
    EXPECT_TRUE(last_run_result(workers));
}

}  // namespace
