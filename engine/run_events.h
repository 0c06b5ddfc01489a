// What an update run reports, typed: its statuses as catalogue keys with their values, how each
// stage ended and why, and how the run ended. The engine knows no words; each program words
// these (the window through `t` at the moment a status is set, halvex-flash in its own texts and
// its JSON).
#pragma once

#include "engine/image_file.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int ROW_COUNT = 3;  // main, UI and voice firmware, in stage order

// The file rows, in stage order: the catalogue key of the row's name, halvex-flash's option for
// it and its name in halvex-flash's JSON.
struct RowInfo {
    std::string_view key;
    std::string_view option;
    std::string_view json_name;
};
inline constexpr std::array<RowInfo, ROW_COUNT> ROWS = {{
    {"main_firmware", "--main", "main"},
    {"ui_firmware", "--ui", "ui"},
    {"voice_firmware", "--voice", "voice"},
}};

// A status: a catalogue key and the whole numbers for its placeholders.
struct StatusArg {
    std::string_view name;
    long long value = 0;
};
struct Status {
    std::string_view key;
    std::vector<StatusArg> args;
};

// How a stage ended: the device took the whole image, or why it did not.
enum class StageOutcome {
    complete,
    file_unreadable,    // the image could not be read, or is empty or too large
    open_failed,        // the device is there but would not open
    permission_denied,  // the device is there but this user may not open it
    start_refused,      // the device answered the start frame with something else than its accept
    start_no_reply,     // the device did not answer the start frame in time
    device_lost,        // the device went away while the image was sent (at `block`)
    write_failed,       // a write to the device failed while it stayed
    not_back,           // the device did not come back after the previous stage's reboot
    no_device,          // no "HID IAP" device was there
    unit_changed,       // another unit (another serial number) took the followed unit's place on its port
    in_use,             // another flasher holds the device
};

struct StageResult {
    StageOutcome outcome = StageOutcome::complete;
    std::uint32_t block = 0;  // device_lost and write_failed: the block being sent
    std::uint32_t total = 0;  // and that image's `total`
    std::string detail;       // the error's description, for the trace and messages; may be empty
    ImageProblem file_problem = ImageProblem::none;  // file_unreadable: what was wrong with the file
};

// One stage of a run.
struct StageInfo {
    int stage = 0;   // from 1
    int stages = 0;  // in this run
    int row = 0;
    std::string path;
};

enum class RunOutcome { completed, nothing_selected, failed };

// How a run ended: every stage it formed, in order, with its result, or none when it was never
// attempted.
struct RunResult {
    RunOutcome outcome = RunOutcome::failed;
    std::optional<StageOutcome> reason;  // why it failed
    std::vector<StageInfo> stages;
    std::vector<std::optional<StageResult>> results;  // one per stage
};

// Every outcome a program words, in one table: its word (the trace, JSON), the final status it
// leaves, halvex-flash's exit status and the key of halvex-flash's message (none for success).
struct OutcomeInfo {
    std::string_view word;
    std::string_view status_key;
    int exit_code = 1;
    std::string_view message_key;
};

const OutcomeInfo& outcome_info(StageOutcome outcome);
const OutcomeInfo& outcome_info(const RunResult& result);

// The word of an outcome: "complete", "device_lost", ...
std::string_view outcome_word(StageOutcome outcome);
