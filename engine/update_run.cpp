#include "engine/update_run.h"

#include "engine/clock.h"
#include "engine/hid_iap.h"
#include "engine/trace.h"

#include "texts/texts.h"

#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

StatusCallback status_sink;

// Whether a worker has finished. Its final status is looked up and handed on under `ending`, so a
// language switch made under the same lock comes either before that text is made (and the text is
// in the new language) or after the run is over.
struct WorkerState {
    std::mutex ending;
    bool finished = false;
};

struct Worker {
    std::thread thread;
    std::shared_ptr<WorkerState> state;
};

// At most one worker, the most recently started; used on the UI thread only.
std::vector<Worker> threads;

void set_status(const std::string& text)
{
    if (status_sink) status_sink(text);
}

// Runs the stages; returns the key of the final status, which the caller shows.
std::string_view run_stages(const FileList& files)
{
    std::vector<std::pair<int, std::string>> stages;
    for (int row = 0; row < ROW_COUNT; ++row)
        if (!files[row].empty()) stages.emplace_back(row, files[row]);
    if (stages.empty()) return "please_select_file";

    set_status(t("updating_firmware"));
    const int n = static_cast<int>(stages.size());
    bool ok = true;
    for (int s = 1; s <= n && ok; ++s) {
        const auto& [row, path] = stages[s - 1];
        set_status(t("updating_firmware_stage", {{"current", s}, {"total", n}}));
        debug_print("Flashing firmware");
        ok = updatefw(path, row);
        if (ok && s < n) ok = wait_for_device_ready(set_status);
    }
    return ok ? "update_completed" : "update_failed";
}

// The stages with every error caught: whatever escapes a stage fails the run, never the process.
std::string_view run_stages_guarded(const FileList& files)
{
    try {
        return run_stages(files);
    } catch (const std::exception& error) {
        debug_print("Update run stopped by an error:", error.what());
    } catch (...) {
        debug_print("Update run stopped by an unknown error");
    }
    return "update_failed";
}

// Shows the final status; an error there must not end the process either.
void show_final_status(std::string_view key)
{
    try {
        set_status(t(key));
    } catch (...) {
        debug_print("The final status could not be shown");
    }
}

}  // namespace

void set_status_sink(StatusCallback sink) { status_sink = std::move(sink); }

bool update_running()
{
    if (threads.empty()) return false;
    std::lock_guard hold(threads.back().state->ending);
    return !threads.back().state->finished;
}

bool update_running_after(const std::function<void()>& change)
{
    if (threads.empty()) {
        change();
        return false;
    }
    std::lock_guard hold(threads.back().state->ending);
    change();
    return !threads.back().state->finished;
}

void join_update_worker()
{
    for (auto& worker : threads)
        if (worker.thread.joinable()) worker.thread.join();
}

bool shaolu(const std::array<int, ROW_COUNT>& check_vars, const FileList& file_paths)
{
    FileList files;
    for (int row = 0; row < ROW_COUNT; ++row)
        if (check_vars[row] && !file_paths[row].empty()) files[row] = file_paths[row];

    if (update_running()) {
        debug_print("Update already running - ignoring button press");
        return false;
    }
    join_update_worker();  // the last worker has finished; reap it before replacing it
    threads.clear();
    auto state = std::make_shared<WorkerState>();
    threads.push_back({std::thread([files, state] {
                           const std::string_view final_key = run_stages_guarded(files);
                           std::lock_guard hold(state->ending);
                           show_final_status(final_key);
                           state->finished = true;
                       }),
                       state});
    return true;
}

[[noreturn]] void exit_process_abandoning_run(int status)
{
    std::fflush(stdout);
    if (update_running()) std::_Exit(status);  // a worker is mid-transfer: leave at once
    join_update_worker();
    std::exit(status);
}

void process_file(const FileList& files) { show_final_status(run_stages_guarded(files)); }

bool wait_for_device_ready(const StatusCallback& status)
{
    return wait_for_hid_iap_reappear(status, HID_IAP_REAPPEAR_TIMEOUT_SECONDS);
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
