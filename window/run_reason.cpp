#include "window/run_reason.h"

#include "window/main_window.h"
#include "window/text_of.h"

#include "engine/image_file.h"
#include "engine/update_run.h"

#include <QLabel>

std::optional<StageResult> failing_stage(const RunResult& result)
{
    if (result.outcome != RunOutcome::failed || !result.reason) return std::nullopt;
    for (auto it = result.results.rbegin(); it != result.results.rend(); ++it)
        if (*it && (*it)->outcome == *result.reason) return **it;
    StageResult reason;  // a reason without its stage still names what went wrong
    reason.outcome = *result.reason;
    return reason;
}

std::string_view reason_key(const StageResult& failure)
{
    switch (failure.outcome) {
        case StageOutcome::file_unreadable:
            switch (failure.file_problem) {
                case ImageProblem::missing:
                    return "reason_file_missing";
                case ImageProblem::not_regular:
                    return "reason_file_not_regular";
                case ImageProblem::too_large:
                    return "reason_file_too_large";
                case ImageProblem::empty:
                    return "reason_file_empty";
                case ImageProblem::unreadable:
                case ImageProblem::changing:  // the window reads each image once, as its stage opens
                case ImageProblem::none:
                    break;
            }
            return "reason_file_unreadable";
        case StageOutcome::open_failed:
        case StageOutcome::in_use:  // held by another flasher: to this window, a device that would not open
            return "reason_open_failed";
        case StageOutcome::permission_denied:
            return "reason_permission_denied";
        case StageOutcome::start_refused:
            return "reason_start_refused";
        case StageOutcome::start_no_reply:
            return "reason_start_no_reply";
        case StageOutcome::device_lost:
            return "reason_device_lost";
        case StageOutcome::write_failed:
            return "reason_write_failed";
        case StageOutcome::not_back:
            return "reason_not_back";
        case StageOutcome::no_device:
            return "reason_no_device";
        case StageOutcome::unit_changed:  // the window follows no unit by its serial number
        case StageOutcome::complete:
            break;
    }
    return {};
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
