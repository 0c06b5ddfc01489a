// An update run: the images of the ticked rows flashed one after another as stages, with the wait
// for the rebooted device between stages and a status text for every step. The window runs it on
// a background worker; the command-line flasher runs it too.
#pragma once

#include "engine/hid_iap.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr int HID_IAP_REAPPEAR_TIMEOUT_SECONDS = 180;
inline constexpr double HID_IAP_POLL_INTERVAL_SECONDS = 1.0;
inline constexpr int ROW_COUNT = 3;  // main, UI and voice firmware, in stage order

using FileList = std::array<std::string, ROW_COUNT>;  // a UTF-8 path per row, empty when skipped
using StatusCallback = std::function<void(const std::string& text)>;

struct StageInfo {
    int stage = 0;   // from 1
    int stages = 0;  // in this run
    int row = 0;
    std::string path;
};

// How a run ended; its final status tells the user the same.
enum class RunOutcome { completed, nothing_selected, stage_failed, no_device, reboot_timeout };

// What one run reports, and where; every run has its own, so runs share nothing. Called on the
// run's own thread.
struct RunContext {
    StatusCallback status;  // every status text, in the current language
    ProgressSink progress;  // each stage drives its row's bar
    std::function<void(const StageInfo&)> stage_started;
    std::function<void(const StageInfo&, StageOutcome)> stage_finished;
    int reboot_timeout_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS;
};

// The stages with their waits, every status but the final one; an error escaping a stage fails
// the run, never the process.
RunOutcome run_stages(const FileList& files, const RunContext& run);

// The key of the final status of an outcome.
std::string_view final_status_key(RunOutcome outcome);

// The worker's body: the stages, then the final status.
RunOutcome process_file(const FileList& files, const RunContext& run);

// The registry `threads` of the Start Update handler: at most one worker, the most recently
// started. Used on one thread (the UI thread).
struct UpdateWorkers {
    UpdateWorkers();
    ~UpdateWorkers();  // waits for a worker that is still running
    UpdateWorkers(const UpdateWorkers&) = delete;
    UpdateWorkers& operator=(const UpdateWorkers&) = delete;
    struct Worker;
    std::vector<Worker> threads;
};

// The Start Update handler's logic: snapshots the rows, ignores the press while a run is going
// on, else starts a new worker with `run`. True when a worker was started.
bool shaolu(UpdateWorkers& workers, const std::array<int, ROW_COUNT>& check_vars, const FileList& file_paths,
            RunContext run);

// True while the last started worker has not finished.
bool update_running(const UpdateWorkers& workers);

// Runs `change` (a language switch), then the update-running test, so that no run ends in between:
// a run still going on shows its final status in the language `change` set, and a run that has
// ended made its final status before `change`.
bool update_running_after(const UpdateWorkers& workers, const std::function<void()>& change);

// Waits for the last worker to finish (tests and an orderly exit).
void join_update_worker(UpdateWorkers& workers);

// Ends the process now with `status`, abandoning a run that is going on: the worker is never
// torn down under it by static destructors. The trace gets a moment to reach its log first.
[[noreturn]] void exit_process_abandoning_run(UpdateWorkers& workers, int status);

bool wait_for_device_ready(const StatusCallback& status, int limit_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS);
bool wait_for_hid_iap_reappear(const StatusCallback& status = nullptr,
                               int limit_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS);
