/*
 * Words what the line's rules decided, or a stop signal, as events for the sinks, stamped with the
 * current time. A decision's event and the state that follows it start as copies, so they share
 * one time and count.
 */
#include "cli/line_words.h"

#include "texts/texts.h"

#include <chrono>

std::vector<LineEvent> line_events_of(const LineChange& change, int running)
{
    LineEvent decided;
    decided.at = std::chrono::system_clock::now();
    decided.count = change.count;
    LineEvent state = decided;
    state.kind = LineEvent::Kind::state;
    switch (change.kind) {
        case LineChange::Kind::port_set_aside:
            decided.kind = LineEvent::Kind::port_set_aside;
            decided.port = change.port;
            decided.reason = LineReason::port_failures;
            decided.why = cli_t("cli_port_set_aside_why", {{"count", change.count}});
            // Returned alone, without a state event, since setting one port aside does not change
            // the line's state.
            return {decided};
        case LineChange::Kind::failures_in_a_row:
            decided.kind = LineEvent::Kind::line_stop;
            decided.reason = LineReason::failures_in_a_row;
            decided.why = cli_t("cli_line_stopped_why", {{"count", change.count}});
            // With 2 units still running the line is stopping; with 0 it is stopped at once.
            state.state = running > 0 ? LineState::stopping : LineState::stopped;
            break;
        case LineChange::Kind::batch_complete:
            decided.kind = LineEvent::Kind::batch_complete;
            decided.reason = LineReason::batch_complete;
            decided.why = cli_t("cli_batch_complete");
            state.state = LineState::stopped;
            break;
    }
    // Copied after the switch, once the decision is worded, so the state event explains itself to
    // a sink that shows only states.
    state.reason = decided.reason;
    state.why = decided.why;
    return {decided, state};
}

LineEvent signal_stopping(const std::string& signal)
{
    LineEvent stopping;
    stopping.state = LineState::stopping;
    stopping.why = cli_t("cli_line_signal_stopping", {{"signal", signal}});
    stopping.at = std::chrono::system_clock::now();
    return stopping;
}
