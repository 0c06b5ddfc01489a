// How a run of halvex-flash that the service ended is said: the outcome its exit status comes
// from, the reason's word and the last words, in the run's language.
#pragma once

#include "cli/report.h"

#include "engine/run_service.h"

#include <optional>
#include <string>

struct EndWords {
    Outcome outcome = Outcome::completed;
    std::optional<std::string> reason;
    std::string message;  // empty for success
};

// The words of `end` (not one a stop signal made: interrupted, abandoned), for a station with its
// `summary` so far, or a single unit; `line_stop_why`: why the line's rules stopped it, if they did.
EndWords end_words(const ServiceEnd& end, bool station, const StationSummary& summary,
                   const std::string& line_stop_why);
