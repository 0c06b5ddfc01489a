// halvex-flash's output as a sink of the units' lives: the run's own words to the whole console (or
// the JSON lines), each unit's to its lane, which for a station is its own and says its port.
#include "cli/console.h"
#include "cli/report.h"

#include "engine/utf8_text.h"
#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// An empty `lane_of` means a single unit's run, where each unit event goes to the whole lane.
// Otherwise unit_started makes a lane for the unit, lane() finds it for the events that follow,
// and unit_finished removes it. The mutex guards the map alone and is not held while a lane
// writes.
class LanedOutput : public Output {
public:
    LanedOutput(std::unique_ptr<WholeLane> whole, LaneOf lane_of, std::shared_ptr<void> keep)
        : whole(std::move(whole)), lane_of(std::move(lane_of)), keep(std::move(keep))
    {
    }

    // -- The run's own words ----------------------------------------------------------------------
    void device_list(const std::vector<HidDeviceRecord>& devices) override { whole->device_list(devices); }
    void notice(const std::string& text) override { whole->notice(text); }
    void release(const Release& release) override { whole->release(release); }
    void images(const std::vector<ImageFacts>& images) override { whole->images(images); }
    void waiting_for_device(double seconds) override { whole->waiting_for_device(seconds); }
    void interrupt_warning(const std::string& signal) override { whole->interrupt_warning(signal); }
    void run_finished(const RunEnd& end) override { whole->run_finished(end); }
    void station_summary(const StationSummary& summary) override { whole->station_summary(summary); }
    void board_serving(const std::string& address, const std::string& url) override
    {
        whole->board_serving(address, url);
    }
    void line_changed(const LineEvent& event) override { whole->line_changed(event); }

    // -- Each unit's ------------------------------------------------------------------------------
    void unit_started(UnitId unit, const HidDeviceRecord& device) override
    {
        if (!lane_of) {
            whole->device_chosen(device);  // from here on its events name it
            return;
        }
        // The lane is made before the lock is taken, so other units can look theirs up meanwhile;
        // only the entry in the map needs the mutex.
        auto made = lane_of(device);
        std::lock_guard hold(mutex);
        lanes[unit] = std::move(made);
    }
    void status(UnitId unit, const Status& status, const std::string& text) override
    {
        // In a station, a unit with no lane, not started or already finished, has its event
        // dropped here, as in the handlers below.
        if (Lane* into = lane(unit)) into->status(status, text);
    }
    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes) override
    {
        if (Lane* into = lane(unit)) into->stage_started(stage, bytes);
    }
    void progress(UnitId unit, const Progress& progress) override
    {
        if (Lane* into = lane(unit)) into->progress(progress);
    }
    void stage_finished(UnitId unit, const StageInfo& stage, const StageResult& result) override
    {
        if (Lane* into = lane(unit)) into->stage_finished(stage, result);
    }
    void stage_retried(UnitId unit, const StageInfo& next, const StageResult& failed) override
    {
        if (Lane* into = lane(unit)) into->stage_retried(next, failed);
    }
    void stage_not_retried(UnitId unit, const StageInfo& stage, const StageResult&) override
    {
        // The failed result is not used: the notice gives just the stage's number and the total,
        // such as 2 of 3.
        if (Lane* into = lane(unit))
            into->notice(cli_t("cli_not_retried_no_serial", {{"current", stage.stage}, {"total", stage.stages}}));
    }
    void unit_finished(UnitId unit, const UnitEnd& end) override
    {
        Lane* into = lane(unit);
        if (!into) return;
        // The reason is written before the lane is told of the end below. For a device in use, the
        // failure's detail is the holder's name.
        if (lane_of && end.failure) {
            // A lane says why its unit failed; a single unit's run says it at its end.
            if (end.failure->outcome == Outcome::in_use)
                into->notice(cli_t("cli_device_busy", {{"port", end.record.port}, {"holder", end.failure->detail}}));
            else
                into->notice(failure_message(*end.failure));
        }
        into->unit_finished(end.record);
        // The unit's worker has told its last; an abandoned one may still be sending, and ends with
        // the process.
        if (lane_of && end.record.outcome != Outcome::abandoned) {
            // Erasing destroys the lane, so `into` must not be used after this.
            std::lock_guard hold(mutex);
            lanes.erase(unit);
        }
    }
    void line_event(const LineEvent& event) override
    {
        // This kind becomes a plain notice naming the port; the others reach the whole lane as
        // events. None goes to a unit's lane.
        if (event.kind == LineEvent::Kind::not_told_apart)
            whole->notice(cli_t("cli_not_told_apart", {{"port", event.port}}));
        else
            whole->line_changed(event);
    }

private:
    // The pointer is used after the lock is released. Other units' insertions and erasures leave
    // this lane where it is, and only the unit's own unit_finished erases it, so one unit's events
    // must not overlap its end.
    Lane* lane(UnitId unit)
    {
        if (!lane_of) return whole.get();
        std::lock_guard hold(mutex);
        const auto found = lanes.find(unit);
        return found == lanes.end() ? nullptr : found->second.get();
    }

    std::unique_ptr<WholeLane> whole;
    LaneOf lane_of;
    // Declared before `lanes` and so destroyed after them, since members go in reverse order: a
    // lane never outlives what it writes into.
    std::shared_ptr<void> keep;  // what the lanes write into
    std::mutex mutex;
    std::map<UnitId, std::unique_ptr<Lane>> lanes;
};

}  // namespace

std::unique_ptr<Output> laned_output(std::unique_ptr<WholeLane> whole, LaneOf lane_of)
{
    return std::make_unique<LanedOutput>(std::move(whole), std::move(lane_of), nullptr);
}

std::unique_ptr<Output> human_output(Console& console, bool station)
{
    if (!station) return laned_output(human_whole(console), nullptr);
    auto board = std::make_shared<StationBoard>(console);
    // The lambda holds a bare pointer to the board; the shared pointer passed as `keep` below owns
    // it for as long as the output lives.
    LaneOf lane_of = [board = board.get()](const HidDeviceRecord& device) {
        return human_lane(board->lane(place_name(device)));
    };
    return std::make_unique<LanedOutput>(human_whole(console), std::move(lane_of), std::move(board));
}

std::unique_ptr<Output> json_output(Console& console, bool station)
{
    if (!station) return laned_output(json_whole(console), nullptr);
    // The console is captured by reference, so it must outlive the output.
    LaneOf lane_of = [&console](const HidDeviceRecord& device) { return json_lane(console, device); };
    return laned_output(json_whole(console), std::move(lane_of));
}
