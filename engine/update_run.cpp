#include "engine/update_run.h"

#include "engine/clock.h"
#include "engine/trace.h"

#include "texts/texts.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace {

void set_status(const RunContext& run, const std::string& text)
{
    if (run.status) run.status(text);
}

RunOutcome stages_of(const FileList& files, const RunContext& run)
{
    std::vector<std::pair<int, std::string>> stages;
    for (int row = 0; row < ROW_COUNT; ++row)
        if (!files[row].empty()) stages.emplace_back(row, files[row]);
    if (stages.empty()) return RunOutcome::nothing_selected;

    set_status(run, t("updating_firmware"));
    const int n = static_cast<int>(stages.size());
    const StatusCallback wait_status = [&run](const std::string& text) { set_status(run, text); };
    for (int s = 1; s <= n; ++s) {
        const auto& [row, path] = stages[s - 1];
        const StageInfo stage{s, n, row, path};
        set_status(run, t("updating_firmware_stage", {{"current", s}, {"total", n}}));
        if (run.stage_started) run.stage_started(stage);
        debug_print("Flashing firmware");
        const StageOutcome outcome = flash_image(path, row, run.progress);
        if (run.stage_finished) run.stage_finished(stage, outcome);
        if (outcome == StageOutcome::no_device) return RunOutcome::no_device;
        if (outcome != StageOutcome::complete) return RunOutcome::stage_failed;
        if (s < n && !wait_for_device_ready(wait_status, run.reboot_timeout_seconds)) return RunOutcome::reboot_timeout;
    }
    return RunOutcome::completed;
}

// Shows the final status; an error there must not end the process either.
void show_final_status(RunOutcome outcome, const RunContext& run)
{
    try {
        set_status(run, t(final_status_key(outcome)));
    } catch (...) {
        debug_print("The final status could not be shown");
    }
}

}  // namespace

// Whether a worker has finished. Its final status is looked up and handed on under `ending`, so a
// language switch made under the same lock comes either before that text is made (and the text is
// in the new language) or after the run is over.
struct UpdateWorkers::Worker {
    struct State {
        mutable std::mutex ending;
        bool finished = false;
    };
    std::thread thread;
    std::shared_ptr<State> state;
};

UpdateWorkers::UpdateWorkers() = default;
UpdateWorkers::~UpdateWorkers() { join_update_worker(*this); }

RunOutcome run_stages(const FileList& files, const RunContext& run)
{
    try {
        return stages_of(files, run);
    } catch (const std::exception& error) {
        debug_print("Update run stopped by an error:", error.what());
    } catch (...) {
        debug_print("Update run stopped by an unknown error");
    }
    return RunOutcome::stage_failed;
}

std::string_view final_status_key(RunOutcome outcome)
{
    switch (outcome) {
        case RunOutcome::completed:
            return "update_completed";
        case RunOutcome::nothing_selected:
            return "please_select_file";
        case RunOutcome::stage_failed:
        case RunOutcome::no_device:
        case RunOutcome::reboot_timeout:
            break;
    }
    return "update_failed";
}

RunOutcome process_file(const FileList& files, const RunContext& run)
{
    const RunOutcome outcome = run_stages(files, run);
    show_final_status(outcome, run);
    return outcome;
}

bool update_running(const UpdateWorkers& workers)
{
    if (workers.threads.empty()) return false;
    const auto& state = *workers.threads.back().state;
    std::lock_guard hold(state.ending);
    return !state.finished;
}

bool update_running_after(const UpdateWorkers& workers, const std::function<void()>& change)
{
    if (workers.threads.empty()) {
        change();
        return false;
    }
    auto& state = *workers.threads.back().state;
    std::lock_guard hold(state.ending);
    change();
    return !state.finished;
}

void join_update_worker(UpdateWorkers& workers)
{
    for (auto& worker : workers.threads)
        if (worker.thread.joinable()) worker.thread.join();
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
    join_update_worker(workers);  // the last worker has finished; reap it before replacing it
    workers.threads.clear();
    auto state = std::make_shared<UpdateWorkers::Worker::State>();
    std::thread thread([files, state, run = std::move(run)] {
        const RunOutcome outcome = run_stages(files, run);
        std::lock_guard hold(state->ending);
        show_final_status(outcome, run);
        state->finished = true;
    });
    workers.threads.push_back({std::move(thread), state});
    return true;
}

[[noreturn]] void exit_process_abandoning_run(UpdateWorkers& workers, int status)
{
    flush_trace(std::chrono::milliseconds(2000));
    std::fflush(stdout);
    if (update_running(workers)) std::_Exit(status);  // a worker is mid-transfer: leave at once
    join_update_worker(workers);
    std::exit(status);
}

bool wait_for_device_ready(const StatusCallback& status, int limit_seconds)
{
    return wait_for_hid_iap_reappear(status, limit_seconds);
}

bool wait_for_hid_iap_reappear(const StatusCallback& status, int limit_seconds)
{
    debug_print("Waiting for HID IAP to reappear after device reboot...");
    const double began = monotonic_seconds();
    while (monotonic_seconds() - began < limit_seconds) {
        const int elapsed = static_cast<int>(std::floor(monotonic_seconds() - began));
        if (status) status(t("wait_reconnect", {{"remaining", limit_seconds - elapsed}}));
        if (can_open_hid_iap()) {
            debug_print("HID IAP is visible and openable again.");
            if (status) status(t("device_ready"));
            return true;
        }
        sleep_seconds(HID_IAP_POLL_INTERVAL_SECONDS);
    }
    debug_print("Timed out waiting for HID IAP to reappear.");
    if (status) status(t("wait_timeout"));
    return false;
}
