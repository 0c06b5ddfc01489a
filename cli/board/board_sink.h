// The web board's sink: a unit's life, as halvex-flash's other sinks hear it, into the board's
// model. Every call takes the model's lock for as long as a tile takes to change, and at most
// wakes whoever publishes the board: it never waits on a viewer.
#pragma once

#include "cli/board/board_model.h"
#include "cli/unit_sink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

using BoardClock = std::function<std::chrono::steady_clock::time_point()>;

class BoardSink : public UnitSink {
public:
    explicit BoardSink(BoardFacts facts, BoardClock clock = std::chrono::steady_clock::now);

    void unit_started(UnitId unit, const HidDeviceRecord& device) override;
    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes) override;
    void progress(UnitId unit, const Progress& progress) override;
    void status(UnitId unit, const Status& status, const std::string& text) override;
    void stage_finished(UnitId unit, const StageInfo& stage, const StageResult& result) override;
    void stage_retried(UnitId unit, const StageInfo& next, const StageResult& failed) override;
    void unit_finished(UnitId unit, const UnitEnd& end) override;
    void line_event(const LineEvent& event) override;

    // What a viewer sees now.
    BoardView view() const;
    const BoardFacts& facts() const { return model.facts(); }

    // How many times what a viewer sees has changed.
    std::uint64_t changes() const;
    // Waits until it has changed more than `seen` times, for `most` at the longest, or until the
    // waits are ended; the count.
    std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds most);
    // Ends every wait, now and later.
    void end_waits();

private:
    template <typename Change>
    void apply(Change change);

    BoardClock clock;
    mutable std::mutex mutex;
    std::condition_variable changed;
    BoardModel model;
    std::uint64_t change_count = 0;
    bool waits_ended = false;
};
