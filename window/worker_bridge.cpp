#include "window/worker_bridge.h"

#include "window/announcements.h"
#include "window/main_window.h"
#include "window/run_reason.h"

#include "engine/hid_iap.h"
#include "engine/update_run.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QString>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// A bar whose maximum is 0 would show Qt's busy indicator; the transfer's last step takes the
// value one past its maximum, which the bar shows as full.
void apply_row(QProgressBar* bar, WorkerBridge& bridge, WorkerBridge::RowProgress& row)
{
    row.posted = false;  // a change after this point posts a new event
    bridge.in_flight--;
    const int maximum = row.maximum.load();
    bar->setRange(0, std::max(maximum, 1));
    bar->setValue(std::min(row.value.load(), std::max(maximum, 1)));
}

void post_row(MainForm& form, int index)
{
    auto& row = form.bridge.rows[static_cast<std::size_t>(index)];
    if (row.posted.exchange(true)) return;  // the event already queued will show the latest values
    form.bridge.in_flight++;
    QProgressBar* bar = form.progressbars[static_cast<std::size_t>(index)];
    WorkerBridge* bridge = &form.bridge;
    QMetaObject::invokeMethod(
        bar, [bar, bridge, &row] { apply_row(bar, *bridge, row); }, Qt::QueuedConnection);
}

RunContext window_run_context(MainForm& form)
{
    RunContext run;
    // The run tells each status typed and then as its text, both on its own thread: the typed one
    // decides whether a screen reader is told of the text.
    struct Telling {
        StatusTelling rule;
        bool next = true;
    };
    auto telling = std::make_shared<Telling>();
    run.observer.status = [telling](const Status& status) { telling->next = tell_status_of(status, telling->rule); };
    run.status = [&form, telling](const std::string& text) {
        const bool tell = std::exchange(telling->next, true);
        QMetaObject::invokeMethod(
            form.label4,
            [&form, tell, text = QString::fromStdString(text), epoch = form.bridge.status_epoch.load()] {
                if (epoch != form.bridge.status_epoch.load()) return;
                if (!tell) {
                    show_untold_status(form, text);
                    return;
                }
                set_status_text(form, text);
                show_run_outcome(form);  // before the telling, which says the reason too
                tell_status(form);
            },
            Qt::QueuedConnection);
    };
    run.progress = {[&form](int row, int maximum) {
                        form.bridge.rows[static_cast<std::size_t>(row)].maximum = maximum;
                        post_row(form, row);
                    },
                    [&form](int row, int value) {
                        form.bridge.rows[static_cast<std::size_t>(row)].value = value;
                        post_row(form, row);
                    },
                    [&form](int row) {
                        form.bridge.rows[static_cast<std::size_t>(row)].value++;
                        post_row(form, row);
                    }};
    return run;
}

}  // namespace

int pending_progress_events(const MainForm& form) { return form.bridge.in_flight.load(); }

void discard_pending_statuses(MainForm& form) { form.bridge.status_epoch++; }

void start_update_pressed(MainForm& form)
{
    FileList files;
    for (std::size_t row = 0; row < ROW_COUNT; ++row) files[row] = form.file_paths[row].toStdString();
    show_failure(form, std::nullopt);  // a new run has no reason yet
    shaolu(form.threads, form.check_vars, files, window_run_context(form));
}
