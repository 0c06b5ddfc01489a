/*
 * Keeps, for each unit, text lines built from its run's callbacks, and supplies the scripted
 * devices whose expected lines they can be compared with. started() records the port that
 * finished() checks and port_of() looks up; stage_started() clears the progress that progress()
 * advances and stage_finished() prints, so the callbacks must come in the run's order. One mutex
 * guards the maps, and the getters return copies taken under it. The hook from swap_in() listens
 * to statuses and asks the story which unit is on the port before it exchanges the devices.
 */
#include "tests/support/unit_story.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <string_view>

void UnitStory::started(UnitId unit, const std::string& at)
{
    std::lock_guard hold(mutex);
    port[unit] = at;
    told[unit].push_back("start");
}

void UnitStory::stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes)
{
    std::lock_guard hold(mutex);
    told[unit].push_back("stage " + std::to_string(stage.stage) + " of " + std::to_string(stage.stages) + ", " +
                         std::to_string(bytes) + " bytes" +
                         (stage.attempt > 1 ? ", attempt " + std::to_string(stage.attempt) : ""));
    // Progress is compared within one attempt at a stage only. Without this reset, a second image
    // starting from its first frame would look like a step back from the first image's 2 frames.
    last_progress[unit] = {};
}

void UnitStory::progress(UnitId unit, const Progress& progress)
{
    std::lock_guard hold(mutex);
    Progress& last = last_progress[unit];
    // Equal counts pass, so a repeated report is fine. ADD_FAILURE lets the test go on, and the
    // lower value becomes the new mark below.
    if (progress.frames_sent < last.frames_sent || progress.bytes_sent < last.bytes_sent)
        ADD_FAILURE() << "unit " << unit << "'s progress went back";
    last = progress;
}

void UnitStory::stage_finished(UnitId unit, const StageInfo& stage, const StageResult& result)
{
    std::lock_guard hold(mutex);
    std::string line = "end " + std::to_string(stage.stage) + " " + std::string(outcome_word(result.outcome));
    // The count comes from the last progress report, not from the result, so "2/2 frames" also
    // shows that progress reached the end before the stage did.
    if (result.outcome == Outcome::completed)
        line += " " + std::to_string(last_progress[unit].frames_sent) + "/" +
                std::to_string(last_progress[unit].frames) + " frames";
    told[unit].push_back(line);
}

void UnitStory::stage_retried(UnitId unit, const StageInfo& next, const StageResult& failed)
{
    std::lock_guard hold(mutex);
    // The stage and attempt are those about to run, the outcome that of the attempt before: "retry
    // 1 after start_no_reply, attempt 2".
    told[unit].push_back("retry " + std::to_string(next.stage) + " after " + std::string(outcome_word(failed.outcome)) +
                         ", attempt " + std::to_string(next.attempt));
}

void UnitStory::stage_not_retried(UnitId unit, const StageInfo& stage, const StageResult& failed)
{
    std::lock_guard hold(mutex);
    told[unit].push_back("not retried " + std::to_string(stage.stage) + " after " +
                         std::string(outcome_word(failed.outcome)));
}

void UnitStory::status(UnitId unit, const Status& status)
{
    std::lock_guard hold(mutex);
    // Kept apart from `told`, so a status never appears in lines() or upsets an exact comparison.
    statuses[unit].push_back(std::string(status.key));
}

// Tells the whole record in one line, such as "unit device_lost [complete failed@2/3]": each
// stage's state, its block and total if it has a block, and "#2" if it is on its second attempt.
// The line is stored before the checks, so it can be read even when they fail.
void UnitStory::finished(UnitId unit, const UnitEnd& end)
{
    std::lock_guard hold(mutex);
    std::string line = "unit " + std::string(outcome_word(end.record.outcome)) + " [";
    for (const auto& stage : end.record.stages) {
        line += stage.state == StageState::complete ? "complete"
                : stage.state == StageState::failed ? "failed"
                                                    : "not_run";
        if (stage.block) line += "@" + std::to_string(*stage.block) + "/" + std::to_string(stage.total);
        if (stage.attempt > 1) line += "#" + std::to_string(stage.attempt);
        // The last stage is found by its address, which works only while `stage` is a reference
        // into the record; a copy would never match.
        line += &stage == &end.record.stages.back() ? "" : " ";
    }
    told[unit].push_back(line + "]" +
                         (end.record.attempts > 1 ? " attempts " + std::to_string(end.record.attempts) : ""));
    if (end.record.port != port[unit]) ADD_FAILURE() << "unit " << unit << " recorded on another port";
    // Exactly one of the two must hold: a completed unit has no failure, any other end has one.
    if (end.record.completed() != !end.failure.has_value()) ADD_FAILURE() << "unit " << unit << "'s failure";
}

std::map<UnitId, std::vector<std::string>> UnitStory::lines() const
{
    std::lock_guard hold(mutex);
    return told;
}

std::map<UnitId, std::string> UnitStory::ports() const
{
    std::lock_guard hold(mutex);
    return port;
}

std::string UnitStory::port_of(UnitId unit) const
{
    std::lock_guard hold(mutex);
    // A lookup with find adds no entry; a unit that has not started gives an empty string.
    const auto found = port.find(unit);
    return found == port.end() ? std::string() : found->second;
}

// Every line ends in a newline, the last one too; no lines give an empty string.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

void no_serial(fake_hid::DeviceScript& s) { s.serial.reset(); }

int swap_in(const Scenario& scenario, const std::string& port, int unit_device, int devices, const UnitStory& story,
            StatusHook& on_status)
{
    if (!scenario.newcomer) return -1;
    fake_hid::DeviceScript script = fake_hid::unit_on_port(port, L"");
    scenario.newcomer(script);
    if (!scenario.at_first_wait) return fake_hid::add_device(script);
    // The hook holds `story` by reference, so the story must outlive it. The flag is shared
    // because std::function needs a copyable callable and an atomic is not one; copies of the hook
    // then still swap only once between them.
    on_status = [&story, script, port, unit_device, swapped = std::make_shared<std::atomic<bool>>(false)](
                    UnitId unit, const Status& status) {
        if (status.key != std::string_view("wait_reconnect")) return;
        // Checked before the flag is set, or another unit's wait would use up the only swap.
        // port_of() takes the story's lock, so the hook must run outside it.
        if (story.port_of(unit) != port) return;
        if (swapped->exchange(true)) return;  // the unit on the port, once
        fake_hid::remove_device(unit_device);
        fake_hid::add_device(script);
    };
    // The newcomer is not added yet: this number holds only if no other device is added before the
    // hook fires.
    return devices;
}

// A system that tells of no devices coming and going.
std::unique_ptr<os::DeviceWatch> no_watch(os::DeviceChanged, std::error_code& error)
{
    // The callback is dropped, so a caller gets no events and has to look for devices itself.
    error = std::make_error_code(std::errc::function_not_supported);
    return nullptr;
}

const std::vector<Scenario>& scenarios()
{
    using fake_hid::StartReply;
    // Built once, on the first call, so the returned reference and each scenario's index stay
    // valid for the whole process.
    static const std::vector<Scenario> table = {
        {"healthy",
         [](fake_hid::DeviceScript&) {},
         {"start", "stage 1 of 2, 3000 bytes", "end 1 completed 2/2 frames", "stage 2 of 2, 7100 bytes",
          "end 2 completed 4/4 frames", "unit completed [complete complete]"},
         2},
        // No event tells when a device that is back becomes ready to open: the wait must look.
        {"back from its reboot but not ready to open for a while",
         [](fake_hid::DeviceScript& s) { s.not_openable_seconds = 4.5; },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 completed 2/2 frames", "stage 2 of 2, 7100 bytes",
          "end 2 completed 4/4 frames", "unit completed [complete complete]"},
         2},
        {"refuses the start",
         [](fake_hid::DeviceScript& s) { s.start_replies = {StartReply::WrongCommand}; },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_refused", "unit start_refused [failed not_run]"},
         1},
        {"never answers the start",
         [](fake_hid::DeviceScript& s) { s.start_replies = {StartReply::Timeout}; },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_no_reply", "unit start_no_reply [failed not_run]"},
         1},
        {"pulled at the second image's third block",
         [](fake_hid::DeviceScript& s) { s.vanish_at_block = 2; },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 completed 2/2 frames", "stage 2 of 2, 7100 bytes",
          "end 2 device_lost", "unit device_lost [complete failed@2/3]"},
         2},
        {"a write fails in the first image",
         [](fake_hid::DeviceScript& s) { s.fail_write_at = 1 + 32 + 5; },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 write_failed", "unit write_failed [failed@1/1 not_run]"},
         1},
        {"does not come back from its first reboot",
         [](fake_hid::DeviceScript& s) { s.reboot_seconds = -1; },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 completed 2/2 frames", "unit not_back [complete failed]"},
         1},
        {"will not open",
         [](fake_hid::DeviceScript& s) { s.opens_fail = true; },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 open_failed", "unit open_failed [failed not_run]"},
         0},
        {"this user may not open it",
         [](fake_hid::DeviceScript& s) {
             s.opens_fail = true;
             s.open_denied = true;
         },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 permission_denied", "unit permission_denied [failed not_run]"},
         0},
        {"comes back as its application after the first image",
         [](fake_hid::DeviceScript& s) { s.reboots_until_application = 1; },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 completed 2/2 frames", "unit not_back [complete failed]"},
         1},
        // A unit without a serial number is followed as one that has none: a device on its port
        // that reports one is another unit, wherever it takes the unit's place.
        {"without a serial number, swapped after its first image for a unit with one",
         no_serial,
         {"start", "stage 1 of 2, 3000 bytes", "end 1 completed 2/2 frames", "unit unit_changed [complete failed]"},
         1,
         [](fake_hid::DeviceScript& s) { s.serial = L"SER-NB"; },
         true},
        {"without a serial number, swapped during the start's own retry for a unit with one",
         [](fake_hid::DeviceScript& s) {
             no_serial(s);
             s.first_start_error = fake_hid::StartError::Write;
             s.vanish_on_start_error = true;  // pulled as its start is written
             // Negative, as for the unit that does not come back: the port stays free for the
             // newcomer.
             s.reboot_seconds = -1;
         },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 unit_changed", "unit unit_changed [failed not_run]"},
         1,  // the start report whose write failed
         [](fake_hid::DeviceScript& s) {
             s.serial = L"SER-NB";
             // `at_first_wait` stays false here, so swap_in() adds the newcomer at once and this
             // time decides: at 0.5 it is already on the port when the retry looks at about 1.
             s.arrive_at_time = 0.5;  // the retry looks again a second after the start failed
         }},
        {"without a serial number and unanswered, swapped during the wait to try it again",
         [](fake_hid::DeviceScript& s) {
             no_serial(s);
             // The second reply would accept a retry, but the swap comes first: no "retry" line is
             // heard and one start is received.
             s.start_replies = {StartReply::Timeout, StartReply::Accept};
         },
         {"start", "stage 1 of 2, 3000 bytes", "end 1 start_no_reply", "unit unit_changed [failed not_run]"},
         1,
         [](fake_hid::DeviceScript& s) { s.serial = L"SER-NB"; },
         true,
         1},
    };
    return table;
}

// Turns each character that is not a letter or digit into an underscore: "refuses the start" gives
// "refuses_the_start". The index is not checked, so it must be within the table, and names
// differing only in punctuation would collide.
std::string scenario_test_name(int index)
{
    std::string name;
    // The cast matters because std::isalnum is undefined for a negative char.
    for (const char* c = scenarios()[static_cast<std::size_t>(index)].name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}
