// What the line's rules decided, as halvex-flash tells its sinks: the decision itself, worded in the
// run's language, and the line's state that follows it.
#pragma once

#include "cli/unit_sink.h"
#include "engine/line_rules.h"

#include <vector>

// The events of `change`, in the order told, while `running` units are still being flashed: a port
// set aside alone; a stop or a batch complete, then the line's state.
std::vector<LineEvent> line_events_of(const LineChange& change, int running);

// The line taking no new units while the running ones finish, for the stop signal named `signal`.
LineEvent signal_stopping(const std::string& signal);
