// Why a run failed, in words: after a failed run the status line keeps its text, and its tooltip
// and accessible description name the reason, in the current language.
#pragma once

#include "engine/run_events.h"

#include <QString>

#include <optional>
#include <string_view>

struct MainForm;

// The result of the stage that made `result` fail; none when the run did not fail, or failed for
// a reason nobody knows (an error escaping a stage).
std::optional<StageResult> failing_stage(const RunResult& result);

// The catalogue key that words a failed stage: one per outcome, and for a file that could not be
// read, one per problem with it.
std::string_view reason_key(const StageResult& failure);

// A failed stage in words, in the current language.
QString reason_text(const StageResult& failure);

// Shows `failure` on the status line, or takes the reason away; a language switch re-words it.
void show_failure(MainForm& form, std::optional<StageResult> failure);

// Shows the reason of the run that has just ended; leaves the status line alone while one goes on.
void show_run_outcome(MainForm& form);

// Words the shown reason again, in the current language.
void reword_failure(MainForm& form);
