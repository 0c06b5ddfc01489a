// The one table of outcomes: each outcome's word (the trace, the JSON events, the records, the
// journal), the JSON run_end's outcome for a run that ends so, halvex-flash's exit status, and the
// catalogue keys of halvex-flash's message and of the window's status and description. The
// help's exit-status section is made from it.
#pragma once

#include "outcomes/outcome.h"

#include <optional>
#include <span>
#include <string_view>

struct OutcomeInfo {
    Outcome outcome;
    std::string_view word;        // "device_lost", "completed", ...
    std::string_view run_word;    // run_end's "outcome": "completed", "failed", "usage", ...
    int exit_code;                // interrupted and abandoned: 128 plus the signal's number, see signal_exit_code
    std::string_view cli_key;     // halvex-flash's message; empty for none
    std::string_view status_key;  // the window's final status
    std::string_view window_key;  // the window's description of why; empty where the window never ends so
    bool may_pass = false;        // a stage failure that may not happen again: --retries tries the stage again
    bool at_block = false;        // a stage failure that names the block it was sending
    // A run that ends so exits 7 instead when a record line could not be written: what it says of
    // its units stands, but their record is incomplete.
    bool records_lost_tell = true;
};

const OutcomeInfo& outcome_info(Outcome outcome);
std::string_view outcome_word(Outcome outcome);
// Whether a stage that failed so is worth another attempt (--retries).
bool may_pass(Outcome outcome);
// Whether a stage that failed so names the block where it stopped.
bool at_block(Outcome outcome);

struct ImageProblemInfo {
    ImageProblem problem;
    std::string_view word;        // bad_image's reason: "missing", "too_large", ...
    std::string_view cli_key;     // halvex-flash's refusal, with {file}, {error}, {limit}, {sha256}, {pinned}
    std::string_view window_key;  // the window's description
};
const ImageProblemInfo& image_problem_info(ImageProblem problem);

// Each exit status halvex-flash has, once, with what it means (a stop signal's three under the
// first of them).
struct ExitStatus {
    int code;
    std::string_view meaning;  // for the help, in English as the help is
};
std::span<const ExitStatus> exit_statuses();

// The exit status of a program ended by the stop signal numbered `number`: 128 plus it.
constexpr int signal_exit_code(int number) { return 128 + number; }

// How a run of halvex-flash ended, as far as its exit status goes.
struct ExitFacts {
    Outcome outcome = Outcome::completed;
    long long records_lost = 0;      // units whose record line could not be written
    std::optional<int> signal = {};  // interrupted, abandoned: the stop signal's number
};
// halvex-flash's exit status, the one place it is decided: the outcome's, 128 plus the number of
// the stop signal that ended the run, or 7 where a record line was lost and the outcome lets it tell.
int exit_status(const ExitFacts& facts);
