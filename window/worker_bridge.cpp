#include "window/worker_bridge.h"

#include "window/main_window.h"

#include "engine/hid_iap.h"
#include "engine/update_run.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QString>

#include <atomic>

namespace {

struct RowProgress {
    std::atomic<int> maximum{0};
    std::atomic<int> value{0};
    std::atomic<bool> posted{false};
};
std::array<RowProgress, ROW_COUNT> rows;
std::atomic<int> in_flight{0};
std::atomic<unsigned> status_epoch{0};  // a status posted under an older epoch is dropped

void apply_row(QProgressBar* bar, RowProgress& row)
{
    row.posted = false;  // a change after this point posts a new event
    in_flight--;
    const int maximum = row.maximum.load();
    bar->setRange(0, maximum);
    bar->setValue(std::min(row.value.load(), maximum));
}

void post_row(MainForm& form, int index)
{
    auto& row = rows[static_cast<std::size_t>(index)];
    if (row.posted.exchange(true)) return;  // the event already queued will show the latest values
    in_flight++;
    QProgressBar* bar = form.progressbars[static_cast<std::size_t>(index)];
    QMetaObject::invokeMethod(
        bar, [bar, &row] { apply_row(bar, row); }, Qt::QueuedConnection);
}

}  // namespace

int pending_progress_events() { return in_flight.load(); }

void discard_pending_statuses() { status_epoch++; }

namespace {

RunContext window_run_context(MainForm& form)
{
    RunContext run;
    run.status = [&form](const std::string& text) {
        QMetaObject::invokeMethod(
            form.label4,
            [&form, q = QString::fromStdString(text), epoch = status_epoch.load()] {
                if (epoch == status_epoch.load()) set_status_text(form, q);
            },
            Qt::QueuedConnection);
    };
    run.progress = {[&form](int row, int maximum) {
                        rows[static_cast<std::size_t>(row)].maximum = maximum;
                        post_row(form, row);
                    },
                    [&form](int row, int value) {
                        rows[static_cast<std::size_t>(row)].value = value;
                        post_row(form, row);
                    },
                    [&form](int row) {
                        rows[static_cast<std::size_t>(row)].value++;
                        post_row(form, row);
                    }};
    return run;
}

}  // namespace

void start_update_pressed(MainForm& form)
{
    FileList files;
    for (std::size_t row = 0; row < ROW_COUNT; ++row) files[row] = form.file_paths[row].toStdString();
    shaolu(form.threads, form.check_vars, files, window_run_context(form));
}
