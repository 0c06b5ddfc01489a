#include "worker_bridge.h"

#include "main_window.h"

#include <hid_iap.h>
#include <update_run.h>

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
std::array<RowProgress, 3> rows;
std::atomic<int> in_flight{0};
std::atomic<unsigned> status_epoch{0};  // a status posted under an older epoch is dropped

void apply_row(int row)
{
    auto& r = rows[static_cast<std::size_t>(row)];
    r.posted = false;  // a change after this point posts a new event
    in_flight--;
    QProgressBar* bar = progressbars[static_cast<std::size_t>(row)];
    const int maximum = r.maximum.load();
    bar->setRange(0, maximum);
    bar->setValue(std::min(r.value.load(), maximum));
}

void post_row(int row)
{
    auto& r = rows[static_cast<std::size_t>(row)];
    if (r.posted.exchange(true)) return;  // the event already queued will show the latest values
    in_flight++;
    QMetaObject::invokeMethod(
        progressbars[static_cast<std::size_t>(row)], [row] { apply_row(row); }, Qt::QueuedConnection);
}

}  // namespace

int pending_progress_events() { return in_flight.load(); }

void discard_pending_statuses() { status_epoch++; }

void install_worker_bridge()
{
    set_status_sink([](const std::string& text) {
        QMetaObject::invokeMethod(
            label4,
            [q = QString::fromStdString(text), epoch = status_epoch.load()] {
                if (epoch == status_epoch.load()) set_status_text(q);
            },
            Qt::QueuedConnection);
    });
    set_progress_sink({[](int row, int maximum) {
                           rows[static_cast<std::size_t>(row)].maximum = maximum;
                           post_row(row);
                       },
                       [](int row, int value) {
                           rows[static_cast<std::size_t>(row)].value = value;
                           post_row(row);
                       },
                       [](int row) {
                           rows[static_cast<std::size_t>(row)].value++;
                           post_row(row);
                       }});
}
