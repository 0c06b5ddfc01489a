/*
 * Turns each event into a change of the model under one mutex, and counts those the model reports
 * as real. A publisher passes the last count it saw to `wait_for_change`, then reads `view`.
 */
#include "cli/board/board_sink.h"

// `clock` is declared before `model`, so it is ready to give the model its start time; `this->` is
// needed because the parameter has been moved from.
BoardSink::BoardSink(BoardFacts facts, BoardClock clock)
    : clock(std::move(clock)), model(std::move(facts), this->clock())
{
}

template <typename Change>
void BoardSink::apply(Change change)
{
    {
        std::lock_guard hold(mutex);
        // A change that alters nothing is not counted and wakes nobody.
        if (!change(model)) return;
        change_count++;
    }
    changed.notify_all();
}

void BoardSink::unit_started(UnitId unit, const HidDeviceRecord& device)
{
    // Read before the lock is taken, so the supplied clock never runs under it.
    const auto now = clock();
    apply([&](BoardModel& m) { return m.unit_started(unit, device, now); });
}

void BoardSink::stage_started(UnitId unit, const StageInfo& stage, std::uint64_t)
{
    apply([&](BoardModel& m) { return m.stage_started(unit, stage); });
}

void BoardSink::progress(UnitId unit, const Progress& progress)
{
    apply([&](BoardModel& m) { return m.progress(unit, progress); });
}

void BoardSink::status(UnitId unit, const Status& status, const std::string&)
{
    apply([&](BoardModel& m) { return m.status(unit, status); });
}

void BoardSink::stage_finished(UnitId, const StageInfo&, const StageResult&)
{
    // A stage's end shows in what follows it: its progress at 100 %, a reboot, the unit's end.
}

void BoardSink::stage_retried(UnitId unit, const StageInfo& next, const StageResult&)
{
    apply([&](BoardModel& m) { return m.stage_retried(unit, next); });
}

void BoardSink::unit_finished(UnitId unit, const UnitEnd& end)
{
    apply([&](BoardModel& m) { return m.unit_finished(unit, end); });
}

void BoardSink::line_event(const LineEvent& event)
{
    apply([&](BoardModel& m) { return m.line_event(event); });
}

BoardView BoardSink::view() const
{
    const auto now = clock();
    std::lock_guard hold(mutex);
    return model.view(now);
}

std::uint64_t BoardSink::changes() const
{
    std::lock_guard hold(mutex);
    return change_count;
}

std::uint64_t BoardSink::wait_for_change(std::uint64_t seen, std::chrono::milliseconds most)
{
    std::unique_lock hold(mutex);
    // With `seen` 4 and the count at 5 this returns at once; on a timeout the count comes back
    // still equal to `seen`.
    changed.wait_for(hold, most, [&] { return waits_ended || change_count > seen; });
    return change_count;
}

void BoardSink::end_waits()
{
    {
        std::lock_guard hold(mutex);
        waits_ended = true;
    }
    changed.notify_all();
}
