/*
 * Answers questions about how a run ended from constant tables, where an enum's value is the index
 * of its row. outcome_info finds the row, and outcome_word, may_pass and at_block each hand out
 * one field of it. exit_status combines the row with the facts of the run: the stop signal and the
 * count of lost records. Nothing here changes at run time, so calls need no order and no lock, and
 * the references and views handed out stay good for the whole program.
 */
#include "outcomes/outcome_table.h"

#include <array>
#include <cstddef>

namespace {

// Rows that end well without an update, such as listed, verified and reported, carry this key too,
// so the status key alone does not tell failure from success; the exit code does.
constexpr std::string_view FAILED = "update_failed";

// One row per Outcome, in the enum's order.
constexpr std::array<OutcomeInfo, OUTCOME_COUNT> OUTCOMES = {{
    {Outcome::completed, "completed", "completed", 0, "", "update_completed", ""},
    {Outcome::file_unreadable, "file_unreadable", "failed", 1, "cli_reason_file_unreadable", FAILED,
     "reason_file_unreadable"},
    {Outcome::open_failed, "open_failed", "failed", 1, "cli_reason_open_failed", FAILED, "reason_open_failed"},
    {Outcome::permission_denied, "permission_denied", "failed", 5, "cli_reason_permission_denied", FAILED,
     "reason_permission_denied"},
    {Outcome::start_refused, "start_refused", "failed", 1, "cli_reason_start_refused", FAILED, "reason_start_refused"},
    {Outcome::start_no_reply, "start_no_reply", "failed", 1, "cli_reason_start_no_reply", FAILED,
     "reason_start_no_reply", true},
    {Outcome::device_lost, "device_lost", "failed", 1, "cli_reason_device_lost", FAILED, "reason_device_lost", true,
     true},
    {Outcome::write_failed, "write_failed", "failed", 1, "cli_reason_write_failed", FAILED, "reason_write_failed", true,
     true},
    {Outcome::not_back, "not_back", "failed", 4, "cli_reason_not_back", FAILED, "reason_not_back", true},
    {Outcome::no_device, "no_device", "failed", 3, "cli_reason_no_device", FAILED, "reason_no_device"},
    // The window follows no unit by its serial number.
    {Outcome::unit_changed, "unit_changed", "failed", 1, "cli_reason_unit_changed", FAILED, ""},
    // To the window, a device another flasher holds is one that would not open.
    {Outcome::in_use, "in_use", "failed", 6, "cli_reason_in_use", FAILED, "reason_open_failed"},
    {Outcome::failed, "failed", "failed", 1, "", FAILED, ""},
    {Outcome::nothing_selected, "nothing_selected", "nothing_selected", 2, "cli_nothing_selected", "please_select_file",
     ""},
    {Outcome::usage, "usage", "usage", 2, "", FAILED, "", false, false, false},
    {Outcome::bad_image, "bad_image", "bad_image", 2, "", FAILED, "", false, false, false},
    {Outcome::bad_release, "bad_release", "bad_release", 2, "", FAILED, "", false, false, false},
    {Outcome::ambiguous, "several_devices", "ambiguous", 2, "cli_several_devices", FAILED, "", false, false, false},
    {Outcome::interrupted, "interrupted", "interrupted", 128, "cli_interrupted_before", FAILED, "", false, false,
     false},
    {Outcome::abandoned, "abandoned", "interrupted", 128, "cli_abandoned", FAILED, "", false, false, false},
    {Outcome::records_lost, "records_lost", "completed", 7, "cli_records_lost", FAILED, ""},
    {Outcome::listed, "listed", "listed", 0, "", FAILED, ""},
    {Outcome::verified, "verified", "verified", 0, "", FAILED, ""},
    {Outcome::batch_complete, "batch_complete", "batch_complete", 0, "cli_batch_complete_end", "update_completed", ""},
    // A stopped line needs a person whatever else went wrong: 7 never stands in for it.
    {Outcome::line_stopped, "line_stopped", "line_stopped", 9, "cli_line_stopped_end", FAILED, "", false, false, false},
    {Outcome::reported, "reported", "reported", 0, "", FAILED, ""},
    {Outcome::lines_skipped, "lines_skipped", "lines_skipped", 8, "cli_report_skipped", FAILED, ""},
    {Outcome::report_unreadable, "unreadable", "unreadable", 2, "cli_report_unreadable", FAILED, ""},
}};
// Runs at compile time, as everything about the table is constexpr.
static_assert(OUTCOME_COUNT == OUTCOMES.size());

// Indexed by ImageProblem's value, so the rows keep that enum's order. The row for none borrows
// the words of unreadable: a caller that looks up a problem nobody recorded still gets a message
// to show.
constexpr std::array<ImageProblemInfo, 8> IMAGE_PROBLEMS = {{
    {ImageProblem::none, "unreadable", "cli_file_unreadable", "reason_file_unreadable"},
    {ImageProblem::missing, "missing", "cli_file_missing", "reason_file_missing"},
    {ImageProblem::unreadable, "unreadable", "cli_file_unreadable", "reason_file_unreadable"},
    {ImageProblem::not_regular, "not_regular", "cli_file_not_regular", "reason_file_not_regular"},
    {ImageProblem::too_large, "too_large", "cli_file_too_large", "reason_file_too_large"},
    {ImageProblem::empty, "empty", "cli_file_empty", "reason_file_empty"},
    // The window reads each image once, as its stage opens the device: a file that changes then
    // is one that could not be read.
    {ImageProblem::changing, "changing", "cli_file_changing", "reason_file_unreadable"},
    {ImageProblem::not_pinned, "not_pinned", "cli_file_not_pinned", "reason_file_unreadable"},
}};
// Ties the 8 written by hand above to the enum: not_pinned is the last value, 7, and 7 + 1 = 8. A
// value appended to the enum has to be named here in its place, or the check goes on comparing the
// old last one.
static_assert(static_cast<std::size_t>(ImageProblem::not_pinned) + 1 == IMAGE_PROBLEMS.size());

// These are texts for the help only; exit_status never reads them. The codes repeat those in
// OUTCOMES by hand, so a code changed or added there needs its row here as well. There are ten
// rows for 0 to 9 and one for the signals, which is why 129 and 143 have no row of their own.
constexpr std::array<ExitStatus, 11> EXIT_STATUSES = {{
    {0, "every stage completed; with --batch K, K units passed"},
    {1, "a stage failed"},
    {2,
     "bad usage; a file that is missing, unreadable, not a regular file, empty, larger than 256 MiB, "
     "changing while it is read or not the image it is pinned to; a --release that does not verify; two or "
     "more HID IAP devices and no --port, --serial or --station; a --board address that cannot be bound; or a "
     "--report file that cannot be read, or a report that cannot be written"},
    {3, "no HID IAP device found (within --wait)"},
    {4, "the device did not come back after a reboot"},
    {5,
     "the HID IAP device is there but this user may not open it: its udev rule is not installed or not yet "
     "applied"},
    {6, "the device is being flashed by another program (the message names it)"},
    {7, "a --record line could not be written: the record is incomplete (this stands in for 0, 1, 3, 4, 5 and 6)"},
    {8, "--report: lines that are not records were skipped (each is named on standard error); the report came out"},
    {9,
     "line stopped: --stop-after-failures N units failed in a row, so the station took no new units and let "
     "the running ones finish (never 7, even when a --record line was lost)"},
    // 128 plus the signal's number.
    {130, "interrupted by Ctrl-C (SIGINT); 143 by SIGTERM; 129 by SIGHUP"},
}};

}  // namespace

// There is no search and no range check: device_lost has the value 6 and gets the seventh row,
// whatever that row's own outcome field says. A row out of place would give one outcome the words
// and exit code of another.
const OutcomeInfo& outcome_info(Outcome outcome) { return OUTCOMES[static_cast<std::size_t>(outcome)]; }

// This is the outcome's own word, which can differ from its run_word: ambiguous gives
// "several_devices" here but "ambiguous" there, and abandoned has the run_word "interrupted".
std::string_view outcome_word(Outcome outcome) { return outcome_info(outcome).word; }

// True for start_no_reply, device_lost, write_failed and not_back; other rows keep the default
// false.
bool may_pass(Outcome outcome) { return outcome_info(outcome).may_pass; }

// True for device_lost and write_failed alone, the two that can end a stage while its image is
// being sent.
bool at_block(Outcome outcome) { return outcome_info(outcome).at_block; }

const ImageProblemInfo& image_problem_info(ImageProblem problem)
{
    // As in outcome_info, the value is the index and is not checked, so it must be one of the
    // enumerators.
    return IMAGE_PROBLEMS[static_cast<std::size_t>(problem)];
}

// The span looks into the static table, so a caller may keep it.
std::span<const ExitStatus> exit_statuses() { return EXIT_STATUSES; }

// The order of the tests is the precedence: signal, then lost records, then the outcome's own
// code. A run stopped by SIGINT (2) that also lost records exits 130, not 7.
int exit_status(const ExitFacts& facts)
{
    // The signal wins whatever the outcome is. The rows of interrupted and abandoned hold a bare
    // 128, so whoever reports these must set the signal too.
    if (facts.signal) return signal_exit_code(*facts.signal);
    const OutcomeInfo& info = outcome_info(facts.outcome);
    // Only whether the count is above zero matters. With one record lost, not_back turns from 4
    // into 7, while usage stays 2 and line_stopped stays 9, because their rows switch
    // records_lost_tell off.
    if (facts.records_lost > 0 && info.records_lost_tell) return outcome_info(Outcome::records_lost).exit_code;
    return info.exit_code;
}
