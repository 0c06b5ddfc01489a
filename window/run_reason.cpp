#include "window/run_reason.h"

#include "window/main_window.h"
#include "window/text_of.h"

#include "engine/image_file.h"
#include "engine/update_run.h"
#include "outcomes/outcome_table.h"

#include <QLabel>

std::optional<StageResult> failing_stage(const RunResult& result)
{
    if (result.completed() || result.outcome == Outcome::nothing_selected || result.outcome == Outcome::failed)
        return std::nullopt;
    if (const StageResult* stage = result.failing_stage()) return *stage;
    StageResult reason;  // a reason without its stage still names what went wrong
    reason.outcome = result.outcome;
    return reason;
}

std::string_view reason_key(const StageResult& failure)
{
    if (failure.outcome == Outcome::file_unreadable) return image_problem_info(failure.file_problem).window_key;
    return outcome_info(failure.outcome).window_key;
}

QString reason_text(const StageResult& failure)
{
    const std::string_view key = reason_key(failure);
    return key.empty() ? QString() : text_of(key, {{"mib", MAX_IMAGE_BYTES >> 20}});
}

void show_failure(MainForm& form, std::optional<StageResult> failure)
{
    form.failure = std::move(failure);
    reword_failure(form);
}

void show_run_outcome(MainForm& form)
{
    // Once the worker has ended, its result is there: the final status is posted under the same
    // lock that then stores the result, so asking here waits for that at most.
    if (const std::optional<RunResult> result = last_run_result(form.threads))
        show_failure(form, failing_stage(*result));
}

void reword_failure(MainForm& form)
{
    const QString reason = form.failure ? reason_text(*form.failure) : QString();
    if (form.label4->toolTip() == reason && form.label4->accessibleDescription() == reason) return;
    form.label4->setToolTip(reason);
    form.label4->setAccessibleDescription(reason);  // raises DescriptionChanged, which the bridge passes on
}
