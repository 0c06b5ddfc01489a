// What both reporters say alike.
#include "cli/report.h"

#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <algorithm>
#include <cstdio>

// Reads the current language at each call, then leaves the wording to the overload below.
std::string failure_message(const StageResult& result) { return failure_message(result, current_language()); }

std::string failure_message(const StageResult& result, std::string_view code)
{
    // Blocks are counted from 1 for a person: block j of blocks 0..total is "j + 1 of total + 1".
    return cli_t_in(code, outcome_info(result.outcome).cli_key,
                    {{"block", result.block + 1LL}, {"blocks", result.total + 1LL}, {"detail", result.detail}});
}

// The words are written into records and events, so changing one changes what their readers must
// match.
std::string_view stage_state_word(StageState state)
{
    switch (state) {
        case StageState::complete:
            return "complete";
        case StageState::failed:
            return "failed";
        case StageState::not_run:
            // not_run leaves the switch for the final return, which also answers for a value
            // outside the enum. Having no default lets a compiler warn when a new state is not
            // handled.
            break;
    }
    return "not_run";
}

std::string_view line_reason_word(LineReason reason)
{
    switch (reason) {
        case LineReason::failures_in_a_row:
            return "failures_in_a_row";
        case LineReason::port_failures:
            return "port_failures";
        case LineReason::batch_complete:
            return "batch_complete";
        case LineReason::none:
            break;
    }
    return "";
}

std::string_view line_state_word(LineState state)
{
    switch (state) {
        case LineState::running:
            return "running";
        case LineState::stopping:
            return "stopping";
        case LineState::stopped:
            break;
    }
    return "stopped";
}

// Pads with zeros to four digits: 0x1a becomes "001a". Sixteen bits never need more than four, so
// the text and its terminator fit the buffer.
std::string usb_id_text(std::uint16_t id)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::string unit_result_text(const UnitRecord& unit)
{
    if (unit.completed()) return cli_t("cli_unit_completed");
    return cli_t("cli_unit_failed", {{"reason", outcome_word(unit.outcome)}});
}

// Counts one ended unit. A completion, a failure for reason A, one for B and another for A leave
// count 4, completed 1 and failed as A 2, B 1.
void StationSummary::add(const UnitRecord& unit)
{
    count++;
    if (unit.completed()) {
        completed++;
    } else {
        // A linear search over a vector keeps the reasons in the order first seen, which a sorted
        // map would lose.
        auto found = std::find_if(failed.begin(), failed.end(), [&](const auto& f) { return f.first == unit.outcome; });
        if (found == failed.end())
            failed.emplace_back(unit.outcome, 1);
        else
            found->second++;
    }
    // The counts above are kept either way; only the unit itself is dropped when tallied. The flag
    // has to be set before the first unit is added for `units` to stay empty.
    if (!tallied) units.push_back(unit);
}
