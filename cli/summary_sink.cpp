/*
 * Folds ended units and two kinds of line event into one running summary, under a mutex so that
 * summary() can be called from another thread meanwhile.
 */
#include "cli/summary_sink.h"

#include <utility>

SummarySink::SummarySink(bool tallied, std::string record_file)
{
    kept.tallied = tallied;
    kept.record_file = std::move(record_file);
}

void SummarySink::unit_finished(UnitId, const UnitEnd& end)
{
    std::lock_guard hold(mutex);
    kept.add(end.record);
}

void SummarySink::line_event(const LineEvent& event)
{
    std::lock_guard hold(mutex);
    if (event.kind == LineEvent::Kind::not_told_apart) kept.not_told_apart++;
    if (event.kind == LineEvent::Kind::port_set_aside) kept.ports_set_aside.push_back(event.port);
}

StationSummary SummarySink::summary() const
{
    std::lock_guard hold(mutex);
    // The copy is made before the lock is released, so later units don't alter it.
    return kept;
}
