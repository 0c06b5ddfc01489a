// Responsiveness: while a transfer runs against a zero-latency fake device, how late does a
// 10 ms timer fire on the UI thread, and how many progress events wait for it at most?
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "engine/trace.h"
#include "engine/update_run.h"
#include "window/startup.h"
#include "window/worker_bridge.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

// Drives the real window through one simulated click and a stage against the fake device, with a
// timer on the UI thread doing the sampling. That same timer ends the event loop, on the first
// tick that finds the run over.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    set_trace_sink([](std::string_view) {});
    fake_hid::install_virtual_clock();
    fake_hid::add_device({.disconnect_after_seconds = 0});
    const auto form = start_main_window();
    const std::size_t image_size = 256u << 20;
    form->file_paths[0] = QString::fromStdString(write_temp_image(pattern_image(image_size)));
    form->checkboxs[0]->setChecked(true);

    std::vector<double> lateness_ms;
    int most_pending = 0;
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    double expected = 10;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        lateness_ms.push_back(std::max(0.0, now - expected));
        // The next deadline counts from this tick, so one delay is not charged twice: a first tick
        // at 25 ms is 15 ms late, and the next is due at 35 ms, not 20.
        expected = now + 10;
        most_pending = std::max(most_pending, pending_progress_events(*form));
        if (!update_running(form->threads)) QCoreApplication::quit();
    });
    // Runs once the event loop has started. The clock starts after click() returns, so time spent
    // in the click's own handler is not in the figures.
    QTimer::singleShot(0, [&] {
        form->update_button->click();
        clock.start();
        tick.start(10);
    });
    const double started = 0;
    QApplication::exec();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9 - started;
    std::sort(lateness_ms.begin(), lateness_ms.end());
    auto pct = [&](double p) {
        // The index is truncated: with 200 samples, p99 reads index 197 (0.99 x 199 = 197.01). The
        // empty case is caught first, since size() - 1 would wrap around.
        return lateness_ms.empty() ? 0.0 : lateness_ms[static_cast<std::size_t>(p * (lateness_ms.size() - 1))];
    };
    std::printf("ui_latency: transfer of %zu MiB (%zu frames) in %.2f s, %zu timer ticks\n", image_size >> 20,
                image_size / 2035 + 1, seconds, lateness_ms.size());
    std::printf("ui_latency: 10 ms timer lateness p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 < 16 ms)\n",
                pct(0.5), pct(0.99), pct(1.0));
    std::printf("ui_latency: progress events waiting at most %d (bounded by the 3 rows)\n", most_pending);
    std::printf("ui_latency: final status \"%s\"\n", form->label4->text().toUtf8().constData());
    abandon_run(form->threads, 0);
}
