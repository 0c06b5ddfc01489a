// A randomized soak: thousands of update runs against devices whose behaviour is drawn at random,
// on the virtual clock, each checked against what must hold whatever the device does. The seed is
// fixed and printed; HALVEX_SOAK_SEED and HALVEX_SOAK_RUNS replay or widen it.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/open_files.h"
#include "tests/support/run_support.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "outcomes/outcome_table.h"
#include "engine/update_run.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

namespace {

using fake_hid::AckReply;
using fake_hid::DeviceScript;
using fake_hid::StartError;
using fake_hid::StartReply;

// Draws random devices and firmware files, runs an update against them and checks the result, over
// and over. A single generator feeds draw_scenario and draw_device, which also write down what
// they drew, so a failed check can name the world it happened in. The run's callbacks gather
// statuses and progress in Observed, and the checks follow once the run has returned. They cover
// the virtual time used, the last status, handles and files left open, the progress values and,
// for a completed run, the bytes that reached the device. The scripted devices have to be reset
// and added before the run starts.
unsigned env_number(const char* name, unsigned otherwise)
{
    const char* value = std::getenv(name);
    return value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : otherwise;
}

// One generator serves all draws, so the order of the calls is part of what a seed means: an added
// or moved draw changes each scenario after it. The standard distributions may also differ between
// library implementations.
struct Draw {
    std::mt19937 random;
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }
    // Both ends are included: between(0, 19) has 20 results, so one particular value comes up in 1
    // of 20 draws.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    double seconds(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }
};

// One run's world, and a line describing it for a failure report.
struct Scenario {
    std::array<int, ROW_COUNT> ticks{};
    FileList files;
    std::array<std::vector<std::uint8_t>, ROW_COUNT> images;
    std::array<bool, ROW_COUNT> vanishes{};  // the file is deleted as its stage begins
    std::vector<DeviceScript> devices;
    std::ostringstream description;
};

// The faults are drawn independently, so one device can have several at once. Many lines set the
// field inside the output expression, which keeps the description and the script in step.
DeviceScript draw_device(Draw& d, std::ostringstream& say, int index)
{
    DeviceScript s;
    s.path = "hidraw" + std::to_string(index);
    say << " dev" << index << "{";
    if (d.chance(0.08)) say << " failing_opens=" << (s.failing_opens = d.between(1, 3));
    if (d.chance(0.02)) say << " opens_fail=" << (s.opens_fail = true);
    if (d.chance(0.08)) {
        s.first_start_error = d.chance(0.5) ? StartError::Write : StartError::Read;
        s.start_error_attempts = d.between(1, 2);
        s.vanish_on_start_error = d.chance(0.3);
        say << " start_error=" << static_cast<int>(s.first_start_error) << "x" << s.start_error_attempts
            << (s.vanish_on_start_error ? " vanishing" : "");
    }
    if (d.chance(0.1)) {
        // The replies are drawn as numbers, so the bounds decide which enumerators can occur.
        s.start_replies = {static_cast<StartReply>(d.between(0, 4)), static_cast<StartReply>(d.between(0, 4))};
        say << " start_replies=" << static_cast<int>(s.start_replies[0]) << "," << static_cast<int>(s.start_replies[1]);
    }
    if (d.chance(0.1)) {
        for (int i = 0; i < 6; ++i) s.reply_delays.push_back(d.chance(0.5) ? 0 : d.seconds(0, 7));
        say << " delayed_replies";
    }
    if (d.chance(0.1)) {
        for (int i = 0; i < 6; ++i) s.ack_replies.push_back(static_cast<AckReply>(d.between(0, 3)));
        say << " odd_acks";
    }
    // Sets acknowledge_frames to false and prints the negation, so the report reads "silent=1".
    if (d.chance(0.05)) say << " silent=" << !(s.acknowledge_frames = false);
    if (d.chance(0.05)) say << " fail_write_at=" << (s.fail_write_at = d.between(0, 200));
    if (d.chance(0.05)) say << " fail_read_at=" << (s.fail_read_at = d.between(0, 20));
    if (d.chance(0.05)) say << " vanish_at_write=" << (s.vanish_at_write = d.between(0, 300));
    if (d.chance(0.03)) say << " vanish_after_block=" << (s.vanish_after_block = d.between(0, 5));
    if (d.chance(0.03)) say << " vanish_at_time=" << (s.vanish_at_time = d.seconds(0, 400));
    const int drop = d.between(0, 9);
    // 1 in 10 gets -1, 1 in 10 a drop within 200 s, which can fall on either side of the 180 s
    // watch, and the rest drop within 2 s.
    s.disconnect_after_seconds = drop == 0 ? -1 : drop == 1 ? d.seconds(0, 200) : d.seconds(0, 2);
    say << " drops_after=" << s.disconnect_after_seconds;
    const int boot = d.between(0, 19);
    // 1 in 20 gets -1, and 1 in 20 takes 170 to 200 s, around the 180 s limit for coming back.
    s.reboot_seconds = boot == 0 ? -1 : boot == 1 ? d.seconds(170, 200) : d.seconds(0.5, 6);
    say << " reboots_in=" << s.reboot_seconds;
    if (d.chance(0.05)) say << " not_openable=" << (s.not_openable_seconds = d.seconds(0, 10));
    say << " }";
    return s;
}

Scenario draw_scenario(Draw& d)
{
    Scenario s;
    for (int row = 0; row < ROW_COUNT; ++row) {
        s.ticks[row] = d.chance(0.6) ? 1 : 0;
        const int size_kind = d.between(0, 19);
        // Of 20 draws, 1 gives an empty file, 5 give 1 to 2034 bytes, 3 give an exact multiple of
        // 2035 (2035 to 8140) and 11 give 2036 to 12000. The multiples end exactly on the
        // 2035-byte step that worst_case_seconds counts frames by.
        const std::size_t size = size_kind == 0  ? 0
                                 : size_kind < 6 ? static_cast<std::size_t>(d.between(1, 2034))
                                 : size_kind < 9 ? std::size_t{2035} * static_cast<std::size_t>(d.between(1, 4))
                                                 : static_cast<std::size_t>(d.between(2036, 12000));
        s.images[row] = pattern_image(size, static_cast<std::uint32_t>(d.random()));
        const int file_kind = d.between(0, 29);
        // 1 in 30 names a path that was never written. Another 1 in 30 is written here and deleted
        // when its stage begins, so the file is there when the run is given its path.
        if (file_kind == 0) {
            s.files[row] = temp_dir() + "/missing-" + std::to_string(d.random()) + ".bin";
        } else {
            s.files[row] = write_temp_image(s.images[row]);
            s.vanishes[row] = file_kind == 1;
        }
        s.description << " row" << row << "{tick=" << s.ticks[row] << " bytes=" << size
                      << (file_kind == 0    ? " missing"
                          : s.vanishes[row] ? " vanishes"
                                            : "")
                      << "}";
    }
    // 12% of runs get two devices, 3% of the remaining 88% (about 2.6%) get none, and the others
    // get one.
    const int count = d.chance(0.12) ? 2 : d.chance(0.03) ? 0 : 1;
    // A device with another product name, placed ahead of the scripted ones.
    if (d.chance(0.2)) {
        DeviceScript keyboard;
        keyboard.path = "keyboard";
        keyboard.product = L"Keyboard";
        s.devices.push_back(keyboard);
        s.description << " keyboard";
    }
    for (int i = 0; i < count; ++i) s.devices.push_back(draw_device(d, s.description, i));
    return s;
}

// The longest a run may take on the virtual clock: per stage the start exchange with its retry,
// a 5 s acknowledgement per frame and the 180 s watch; between stages the 180 s wait.
double worst_case_seconds(const Scenario& s)
{
    double bound = 1;
    int stages = 0;
    for (int row = 0; row < ROW_COUNT; ++row) {
        if (!s.ticks[row]) continue;
        stages++;
        // Rounds up generously: 0 and 2034 bytes count as 1 frame, 2035 as 2 and 4070 as 3, so an
        // exact multiple has a frame to spare.
        const double frames = static_cast<double>(s.images[row].size() / 2035 + 1);
        // With the 180 s watch, a 2034-byte image adds 13 + 5 + 180 + 1 = 199 s. One such stage
        // gives a bound of 200 s; two give 1 + 398 + 181 = 580 s.
        bound += 2 + 5 + 1 + 5 + 5 * frames + POST_TRANSFER_DISCONNECT_TIMEOUT_SECONDS + 1;
    }
    // The max keeps a run without ticked rows from subtracting a wait; its bound stays at 1 s.
    return bound + std::max(0, stages - 1) * (HID_IAP_REAPPEAR_TIMEOUT_SECONDS + 1);
}

const std::vector<std::string> FINAL_STATUSES = {"Update completed", "Update failed. Check the device and try again.",
                                                 "Please select a firmware file first."};

// The end of the run's trace, for a failure report.
std::string trace_tail()
{
    auto lines = trace_capture::lines();
    std::erase_if(lines, [](const std::string& l) { return l.ends_with("POST_TRANSFER_STATUS: timeout"); });
    std::string text = "\n--- trace (without the watch's timeouts):";
    // The size is unsigned, so it is compared before subtracting: 100 lines start at 20, 30 lines
    // start at 0.
    for (std::size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i) text += "\n" + lines[i];
    return text;
}

struct Observed {
    std::vector<std::string> statuses;
    std::array<int, ROW_COUNT> maximum{};
    std::array<int, ROW_COUNT> value{};
    // Collected here and asserted after the run, because an ASSERT inside a callback would leave
    // just the callback.
    std::vector<std::string> progress_faults;
};

TEST(Soak, RandomDevicesNeverBreakTheInvariants)
{
    const unsigned seed = env_number("HALVEX_SOAK_SEED", 20261220);
    const unsigned runs = env_number("HALVEX_SOAK_RUNS", 3000);
    std::printf("soak: seed %u, %u runs (HALVEX_SOAK_SEED=%u HALVEX_SOAK_RUNS=%u replays them)\n", seed, runs, seed,
                runs);
    Draw draw{std::mt19937(seed)};
    fake_hid::install_virtual_clock();
    trace_capture::start();
    std::array<int, 4> outcomes{};

    // The generator carries on from run to run, so replaying run 500 needs the same seed and all
    // the runs before it.
    for (unsigned run = 0; run < runs; ++run) {
        Scenario s = draw_scenario(draw);
        fake_hid::reset();
        trace_capture::clear();
        for (const auto& device : s.devices) fake_hid::add_device(device);
        const int files_before = open_file_count();

        Observed seen;
        RunContext context;
        // Rows without a tick keep an empty entry, although the scenario holds a path for them
        // too.
        FileList files;
        for (int row = 0; row < ROW_COUNT; ++row)
            if (s.ticks[row]) files[row] = s.files[row];
        std::vector<int> stage_rows;
        for (int row = 0; row < ROW_COUNT; ++row)
            if (s.ticks[row]) stage_rows.push_back(row);
        context.status = [&](const std::string& text) { seen.statuses.push_back(text); };
        context.observer.stage_started = [&](const StageInfo& stage) {
            if (s.vanishes[stage.row]) std::filesystem::remove(stage.path);
        };
        // The bar's maximum is `total`; the last frame takes its value to `total` + 1.
        auto check_bar = [&seen](int row) {
            // With a maximum of 5, a value of 6 passes and 7 is noted as a fault.
            if (seen.value[row] > seen.maximum[row] + 1)
                seen.progress_faults.push_back("row " + std::to_string(row) + " value " +
                                               std::to_string(seen.value[row]) + " over " +
                                               std::to_string(seen.maximum[row]));
        };
        context.progress = {[&](int row, int maximum) { seen.maximum[row] = maximum; },
                            [&](int row, int value) {
                                seen.value[row] = value;
                                check_bar(row);
                            },
                            [&](int row) {
                                seen.value[row]++;
                                check_bar(row);
                            }};

        const RunResult result = run_here(files, context);
        const Outcome outcome = result.outcome;
        const bool gone = outcome == Outcome::no_device || outcome == Outcome::not_back;
        // The slots are 0 completed, 1 nothing selected, 2 other failures and 3 no device or no
        // return, in the order the summary prints them.
        outcomes[gone ? 3 : outcome == Outcome::completed ? 0 : outcome == Outcome::nothing_selected ? 1 : 2]++;

        const std::string where = "run " + std::to_string(run) + ":" + s.description.str();
        ASSERT_LE(fake_hid::now(), worst_case_seconds(s)) << where;
        ASSERT_FALSE(seen.statuses.empty()) << where;
        ASSERT_NE(std::find(FINAL_STATUSES.begin(), FINAL_STATUSES.end(), seen.statuses.back()), FINAL_STATUSES.end())
            << where << " ended with " << seen.statuses.back();
        // Being one of the three final texts is not enough; the last status must also be the one
        // that belongs to the returned outcome.
        ASSERT_EQ(seen.statuses.back(), t(outcome_info(result.outcome).status_key)) << where;
        ASSERT_NE(outcome, Outcome::failed) << where << ": a failure without its reason";
        ASSERT_EQ(fake_hid::open_handles(), 0) << where;
        // A negative count means the open files could not be counted, and the check is left out.
        if (files_before >= 0) {
            ASSERT_EQ(open_file_count(), files_before) << where << ": a file was left open";
        }
        // The message is built only when the assertion fails, so front() is not called on an empty
        // list.
        ASSERT_TRUE(seen.progress_faults.empty()) << where << ": " << seen.progress_faults.front();

        const auto delivered = fake_hid::deliveries();
        if (outcome == Outcome::completed) {
            // Checked before the loop, which indexes the deliveries by stage. Rows were collected
            // in ascending order, so with rows 0 and 2 ticked, delivery 1 must equal the image of
            // row 2.
            ASSERT_EQ(delivered.size(), stage_rows.size()) << where << trace_tail();
            for (std::size_t i = 0; i < stage_rows.size(); ++i)
                ASSERT_TRUE(delivered[i].image == s.images[static_cast<std::size_t>(stage_rows[i])])
                    << where << ": stage " << i + 1 << " reached the device altered" << trace_tail();
        }
    }
    std::printf("soak: %d completed, %d with nothing selected, %d failed, %d without a device or a reboot\n",
                outcomes[0], outcomes[1], outcomes[2], outcomes[3]);
    trace_capture::stop();
}

}  // namespace
