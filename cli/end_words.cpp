/*
 * Turns the way the service ended a run into three things: the outcome behind the exit status, an
 * optional reason word and the last message. A switch first answers the endings worded alike for
 * one device and a station. What leaves the switch is then worded for a station, or else for a
 * single unit.
 */
#include "cli/end_words.h"

#include "outcomes/outcome_table.h"
#include "texts/texts.h"

EndWords end_words(const ServiceEnd& end, bool station, const StationSummary& summary, const std::string& line_stop_why)
{
    const std::string word(outcome_word(end.outcome));
    switch (end.outcome) {
        case Outcome::ambiguous:
            return {Outcome::ambiguous, word,
                    cli_t("cli_several_devices", {{"count", static_cast<long long>(end.devices.size())},
                                                  {"ports", place_names(end.devices)}})};
        case Outcome::usage:
            return {Outcome::usage, std::nullopt, cli_t("cli_no_hot_plug", {{"error", end.error.message()}})};
        case Outcome::in_use:
            // With neither port nor holder known there is nothing to name, so the general wording
            // below is used.
            if (!end.holder.empty() || !end.port.empty())
                return {Outcome::in_use, word, cli_t("cli_device_busy", {{"port", end.port}, {"holder", end.holder}})};
            break;
        case Outcome::completed:
            return {Outcome::completed, std::nullopt, ""};
        case Outcome::batch_complete:
            return {Outcome::batch_complete, std::nullopt,
                    cli_t("cli_batch_complete_end",
                          {{"passed", summary.completed}, {"failed", summary.count - summary.completed}})};
        case Outcome::line_stopped:
            return {Outcome::line_stopped, std::string(line_reason_word(LineReason::failures_in_a_row)),
                    cli_t("cli_line_stopped_end", {{"why", line_stop_why}})};
        default:
            break;
    }
    if (station) {
        if (end.outcome == Outcome::no_device)
            return {Outcome::no_device, word, cli_t(outcome_info(Outcome::no_device).cli_key)};
        // Any other ending of a station counts as failed: with 12 units and 10 completed, the
        // message says 2 of 12.
        return {Outcome::failed, std::nullopt,
                cli_t("cli_station_failed", {{"failed", summary.count - summary.completed}, {"count", summary.count}})};
    }
    // A recorded failure says more than the outcome's general text, so it comes first.
    return {end.outcome, word, end.failure ? failure_message(*end.failure) : cli_t(outcome_info(end.outcome).cli_key)};
}
