/*
 * Maps the result of a stage or of a whole run to a constant row of texts and a number. A stage's
 * row is found by its enum value; a run has rows of its own, except that a failed run with a known
 * reason takes the row of that stage outcome. The rows last as long as the program, so references
 * to them stay valid.
 */
#include "engine/run_events.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::string_view FAILED = "update_failed";

// One row per StageOutcome, in the enum's order.
constexpr std::array<OutcomeInfo, 12> STAGE_OUTCOMES = {{
    {"complete", "update_completed", 0, ""},
    {"file_unreadable", FAILED, 1, "cli_reason_file_unreadable"},
    {"open_failed", FAILED, 1, "cli_reason_open_failed"},
    {"permission_denied", FAILED, 5, "cli_reason_permission_denied"},
    {"start_refused", FAILED, 1, "cli_reason_start_refused"},
    {"start_no_reply", FAILED, 1, "cli_reason_start_no_reply"},
    {"device_lost", FAILED, 1, "cli_reason_device_lost"},
    {"write_failed", FAILED, 1, "cli_reason_write_failed"},
    {"not_back", FAILED, 4, "cli_reason_not_back"},
    {"no_device", FAILED, 3, "cli_reason_no_device"},
    {"unit_changed", FAILED, 1, "cli_reason_unit_changed"},
    {"in_use", FAILED, 6, "cli_reason_in_use"},
}};
// With 12 rows `in_use` must be 11; the order of the rows is not checked here.
static_assert(static_cast<std::size_t>(StageOutcome::in_use) + 1 == STAGE_OUTCOMES.size());

constexpr OutcomeInfo COMPLETED = {"completed", "update_completed", 0, ""};
constexpr OutcomeInfo NOTHING_SELECTED = {"nothing_selected", "please_select_file", 2, "cli_nothing_selected"};
// A failure whose cause is not known (an error escaping a stage).
constexpr OutcomeInfo FAILED_UNKNOWN = {"failed", FAILED, 1, ""};

}  // namespace

// The index is not range-checked: `outcome` must be a named enumerator.
const OutcomeInfo& outcome_info(StageOutcome outcome) { return STAGE_OUTCOMES[static_cast<std::size_t>(outcome)]; }

const OutcomeInfo& outcome_info(const RunResult& result)
{
    switch (result.outcome) {
        case RunOutcome::completed:
            return COMPLETED;
        case RunOutcome::nothing_selected:
            return NOTHING_SELECTED;
        case RunOutcome::failed:
            break;
    }
    // `reason` counts only for a failed run.
    return result.reason ? outcome_info(*result.reason) : FAILED_UNKNOWN;
}

std::string_view outcome_word(StageOutcome outcome) { return outcome_info(outcome).word; }
