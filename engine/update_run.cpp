#include "engine/update_run.h"

#include "engine/clock.h"
#include "engine/trace.h"
#include "outcomes/outcome_table.h"
#include "os/stay_awake.h"
#include "texts/texts.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Words the status, tells it typed and hands its text to the sink.
void set_status(const RunContext& run, const Status& status)
{
    if (run.observer.status) run.observer.status(status);
    if (run.status) run.status(status_text(status));
}

void stages_of(const FileList& files, const RunContext& run, RunResult& result)
{
    for (int row = 0; row < ROW_COUNT; ++row)
        if (!files[row].empty()) result.stages.push_back({0, 0, row, files[row]});
    const int n = static_cast<int>(result.stages.size());
    result.results.assign(result.stages.size(), std::nullopt);
    if (n == 0) {
        result.outcome = Outcome::nothing_selected;
        return;
    }
    for (int s = 1; s <= n; ++s) {
        result.stages[s - 1].stage = s;
        result.stages[s - 1].stages = n;
    }

    set_status(run, {"updating_firmware", {}});
    WaitEnd ended = WaitEnd::back;
    const WaitTarget wait{run.device, run.observer.status, &ended, run.pause};
    int retries_left = run.retries;
    // A failure that may pass, with a retry left, and the device back on its port: try again.
    const auto try_again = [&](StageInfo& stage, const StageResult& failed) {
        ended = WaitEnd::back;
        if (retries_left <= 0 || !may_pass(failed.outcome)) return false;
        if (run.may_retry && !run.may_retry(stage, failed)) return false;
        debug_print("Stage", stage.stage, "of", n, "failed:", outcome_word(failed.outcome),
                    "- waiting for the device to try it again");
        WaitTarget back = wait;
        back.anew = failed.outcome == Outcome::write_failed;  // it stayed, and may hold part of a frame
        if (!wait_for_device_ready(run.status, run.reboot_timeout_seconds, back)) return false;
        if (run.may_retry && !run.may_retry(stage, failed)) return false;  // what came back may be another
        retries_left--;
        result.retries++;
        stage.attempt++;
        debug_print("Trying stage", stage.stage, "of", n, "again: attempt", stage.attempt);
        if (run.observer.retrying) run.observer.retrying(stage, failed);
        return true;
    };
    for (int s = 1; s <= n; ++s) {
        StageInfo& stage = result.stages[s - 1];
        for (;;) {
            set_status(run, {"updating_firmware_stage", {{"current", s}, {"total", n}}});
            if (run.observer.stage_started) run.observer.stage_started(stage);
            debug_print("Flashing firmware");
            StageResult outcome = flash_image(stage.path, run.images[stage.row], stage.row, run.progress, run.device,
                                              run.lock, run.observer.progress);
            result.results[s - 1] = outcome;
            if (run.observer.stage_finished) run.observer.stage_finished(stage, outcome);
            if (outcome.outcome == Outcome::completed) break;
            if (!try_again(stage, outcome)) {
                // Another unit took its place while it was waited for: that is why it failed.
                if (ended == WaitEnd::unit_changed) result.results[s - 1] = StageResult{Outcome::unit_changed};
                result.outcome = result.results[s - 1]->outcome;
                return;
            }
        }
        if (s == n) break;
        if (wait_for_device_ready(run.status, run.reboot_timeout_seconds, wait)) continue;
        // The next stage could not start: its device never came back, or another unit did. One
        // that is merely late gets one more wait, when a retry is left.
        StageResult not_back;
        not_back.outcome = ended == WaitEnd::unit_changed ? Outcome::unit_changed : Outcome::not_back;
        result.results[s] = not_back;
        if (!try_again(result.stages[s], not_back)) {
            if (ended == WaitEnd::unit_changed) result.results[s] = StageResult{Outcome::unit_changed};
            result.outcome = result.results[s]->outcome;
            return;
        }
        result.results[s].reset();
    }
    result.outcome = Outcome::completed;
}

// Shows the final status and tells the run's end; an error there must not end the process either.
void finish_run(const RunResult& result, const RunContext& run)
{
    std::unique_lock<std::mutex> hold;
    if (run.ending) hold = std::unique_lock(*run.ending);
    try {
        set_status(run, {outcome_info(result.outcome).status_key, {}});
    } catch (...) {
        debug_print("The final status could not be shown");
    }
    if (run.observer.finished) run.observer.finished(result);
}

}  // namespace

std::string status_text(const Status& status)
{
    std::vector<TextValue> values;
    values.reserve(status.args.size());
    for (const auto& arg : status.args) values.emplace_back(arg.name, arg.value);
    return t(status.key, values);
}

// A worker's state, shared by the worker thread and the owner. The final status is looked up and
// handed on under `ending`, so a language switch made under the same lock comes either before
// that text is made (and the text is in the new language) or after the run is over.
struct UpdateWorkers::Worker {
    mutable std::mutex ending;
    std::condition_variable changed;  // finished
    bool finished = false;
    std::optional<RunResult> result;
};

const StageResult* RunResult::failing_stage() const
{
    if (completed() || outcome == Outcome::nothing_selected) return nullptr;
    // The last stage that ended so.
    for (std::size_t i = results.size(); i-- > 0;)
        if (results[i] && results[i]->outcome == outcome) return &*results[i];
    return nullptr;
}

RunResult run_stages(const FileList& files, const RunContext& run)
{
    RunResult result;
    try {
        stages_of(files, run, result);
    } catch (const std::exception& error) {
        debug_print("Update run stopped by an error:", error.what());
        result.outcome = Outcome::failed;
    } catch (...) {
        debug_print("Update run stopped by an unknown error");
        result.outcome = Outcome::failed;
    }
    return result;
}

void process_file(const FileList& files, const RunContext& run) { finish_run(run_stages(files, run), run); }

bool update_running(const UpdateWorkers& workers)
{
    if (workers.threads.empty()) return false;
    const auto& worker = *workers.threads.back();
    std::lock_guard hold(worker.ending);
    return !worker.finished;
}

bool update_running_after(const UpdateWorkers& workers, const std::function<void()>& change)
{
    if (workers.threads.empty()) {
        change();
        return false;
    }
    const auto& worker = *workers.threads.back();
    std::lock_guard hold(worker.ending);
    change();
    return !worker.finished;
}

bool start_update_run(UpdateWorkers& workers, const FileList& files, RunContext run)
{
    if (update_running(workers)) return false;
    workers.threads.clear();
    if (workers.thread.joinable()) workers.thread.join();  // it has told its end, its last act
    auto worker = std::make_shared<UpdateWorkers::Worker>();
    // The worker owns what it uses (its state is shared), and the process never waits for it.
    // The run's end is told under the worker's lock, which the owner's questions take too.
    run.ending = &worker->ending;
    run.observer.finished = [worker, told = std::move(run.observer.finished)](const RunResult& result) {
        if (told) told(result);
        worker->result = result;
        worker->finished = true;
        worker->changed.notify_all();
    };
    workers.thread = std::thread([files, run = std::move(run)] {
        const os::StayAwake awake(STAY_AWAKE_REASON, os::Wakefulness::system);
        process_file(files, run);
    });
    workers.threads.push_back(std::move(worker));
    return true;
}

bool shaolu(UpdateWorkers& workers, const std::array<int, ROW_COUNT>& check_vars, const FileList& file_paths,
            RunContext run)
{
    FileList files;
    for (int row = 0; row < ROW_COUNT; ++row)
        if (check_vars[row] && !file_paths[row].empty()) files[row] = file_paths[row];

    if (update_running(workers)) {
        debug_print("Update already running - ignoring button press");
        return false;
    }
    return start_update_run(workers, files, std::move(run));
}

bool wait_for_run(const UpdateWorkers& workers, std::chrono::milliseconds limit)
{
    if (workers.threads.empty()) return true;
    auto& worker = *workers.threads.back();
    std::unique_lock hold(worker.ending);
    worker.changed.wait_for(hold, limit, [&] { return worker.finished; });
    return worker.finished;
}

std::optional<RunResult> last_run_result(const UpdateWorkers& workers)
{
    if (workers.threads.empty()) return std::nullopt;
    const auto& worker = *workers.threads.back();
    std::lock_guard hold(worker.ending);
    return worker.result;
}

[[noreturn]] void abandon_run(const UpdateWorkers& workers, int status)
{
    flush_trace(std::chrono::milliseconds(2000));
    std::fflush(stdout);
    if (update_running(workers)) std::_Exit(status);  // a worker is mid-transfer: leave at once
    std::exit(status);
}

bool wait_for_device_ready(const StatusSink& status, int limit_seconds, const WaitTarget& target)
{
    return wait_for_hid_iap_reappear(status, limit_seconds, target);
}

bool wait_for_hid_iap_reappear(const StatusSink& status, int limit_seconds, const WaitTarget& target)
{
    const auto say = [&](const Status& step) {
        if (target.typed) target.typed(step);
        if (status) status(status_text(step));
    };
    const auto end_as = [&](WaitEnd end) {
        if (target.ended) *target.ended = end;
        return end == WaitEnd::back;
    };
    debug_print("Waiting for HID IAP to reappear after device reboot...");
    const double began = monotonic_seconds();
    int said = -1;     // the seconds left last said
    bool look = true;  // the device is probed at once, before the first pause
    // A device that is there but will not open yet sends no event when it will: it is looked at
    // again at the next pause whatever the pause says.
    bool there = false;
    // Whether the device has left the bus since the wait began (taken as so unless it must).
    bool left = !target.anew;
    const auto found = [&](bool& over) {
        const DeviceProbe probe = probe_hid_iap(target.device);
        there = probe == DeviceProbe::not_openable || probe == DeviceProbe::permission_denied;
        if (probe == DeviceProbe::absent) left = true;
        over = true;
        if (probe == DeviceProbe::openable && left) {
            debug_print("HID IAP is visible and openable again.");
            say({"device_ready", {}});
            return end_as(WaitEnd::back);
        }
        if (probe == DeviceProbe::other_unit) {
            debug_print("Another unit is on port", target.device.port,
                        "in place of the one being flashed; nothing is sent to it.");
            return end_as(WaitEnd::unit_changed);
        }
        over = false;
        return false;
    };
    bool over = false;
    while (monotonic_seconds() - began < limit_seconds) {
        const int elapsed = static_cast<int>(std::floor(monotonic_seconds() - began));
        const int remaining = limit_seconds - elapsed;
        // Once a probe; with a pause that tells when to look, once a second as the count falls.
        if (!target.pause || remaining != said) say({"wait_reconnect", {{"remaining", remaining}}});
        said = remaining;
        if (look) {
            const bool back = found(over);
            if (over) return back;
        }
        if (target.pause) {
            const bool told = target.pause(HID_IAP_POLL_INTERVAL_SECONDS);
            if (told) left = true;
            look = told || there;
        } else {
            sleep_seconds(HID_IAP_POLL_INTERVAL_SECONDS);
        }
    }
    // A wait that woke past its limit (a machine that stalled, a pause cut short by the device's
    // own arrival) still looks once more: a device that is back is not one that failed to return.
    // Only a wait with a pause of its own (halvex-flash's) does: the window's ends as its loop does.
    if (target.pause) {
        const bool back = found(over);
        if (over) return back;
    }
    debug_print("Timed out waiting for HID IAP to reappear.");
    say({"wait_timeout", {}});
    return end_as(WaitEnd::timed_out);
}
