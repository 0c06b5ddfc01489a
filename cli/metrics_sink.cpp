/*
 * Passes unit, line and journal events on to a StationMetrics and rewrites the metrics file after
 * each one it forwards, as well as once on construction. The write goes through keep(), which
 * holds the mutex throughout, so calls from different threads replace the file one after another
 * and share the failure flag in turn.
 */
#include "cli/metrics_sink.h"

#include "engine/utf8_text.h"
#include "texts/texts.h"

#include <chrono>
#include <utility>

MetricsSink::MetricsSink(std::string file, const std::string& station, std::optional<ReleaseFacts> release, int batch,
                         Notice notice)
    : file(std::move(file)),
      notice(std::move(notice)),
      metrics(station, std::chrono::system_clock::now(), std::move(release), batch)
{
    keep();
}

void MetricsSink::unit_started(UnitId, const HidDeviceRecord&)
{
    metrics.unit_started();
    keep();
}

void MetricsSink::unit_finished(UnitId, const UnitEnd& end)
{
    metrics.unit_finished(end.record);
    keep();
}

void MetricsSink::line_event(const LineEvent& event)
{
    if (event.kind == LineEvent::Kind::not_told_apart) return;
    metrics.line_event(event);
    keep();
}

void MetricsSink::journal_entries_lost(long long lost)
{
    metrics.journal_entries_lost(lost);
    keep();
}

void MetricsSink::keep()
{
    std::lock_guard hold(mutex);
    std::error_code error;
    if (write_metrics_file(file, metrics, error)) {
        failing = false;
        return;
    }
    // exchange yields the previous state, so a second failure in a row returns here without a
    // notice.
    if (std::exchange(failing, true)) return;
    notice(cli_t("cli_metrics_failed", {{"file", printable_text(file)}, {"error", error.message()}}));
}
