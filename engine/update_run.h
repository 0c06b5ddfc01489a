// An update run: the images of the ticked rows flashed one after another as stages, with the wait
// for the rebooted device between stages and a status for every step. The window runs it on a
// background worker; the command-line flasher runs it too, through the same run owner.
#pragma once

#include "engine/hid_iap.h"
#include "engine/run_events.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr int HID_IAP_REAPPEAR_TIMEOUT_SECONDS = 180;
inline constexpr double HID_IAP_POLL_INTERVAL_SECONDS = 1.0;

using FileList = std::array<std::string, ROW_COUNT>;  // a UTF-8 path per row, empty when skipped

// Takes every status of a run, as its key and values; the program words it.
using StatusCallback = std::function<void(const Status& status)>;

// What one run reports, and where; every run has its own, so runs share nothing. Called on the
// run's own thread, in the order things happen.
struct RunContext {
    // Every status, the final one included; the wait between stages is "wait_reconnect" with the
    // seconds left at each probe, then "device_ready" or "wait_timeout".
    StatusCallback status;
    ProgressSink progress;  // each stage drives its row's bar
    std::function<void(const StageInfo&)> stage_started;
    std::function<void(const StageInfo&, const StageResult&)> stage_finished;
    int reboot_timeout_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS;
    // The device every stage flashes and every wait looks for; by default the first one.
    DeviceChoice device;
    // Images read before the run, by row: a row with one flashes exactly those bytes; a row
    // without one reads its file when its stage has opened the device.
    std::array<SharedImage, ROW_COUNT> images;
};

// The stages with their waits, every status but the final one; an error escaping a stage fails
// the run, never the process.
RunResult run_stages(const FileList& files, const RunContext& run);

// The worker's body: the stages, then the final status.
RunResult process_file(const FileList& files, const RunContext& run);

// The run owner: the registry `threads` of the Start Update handler, which holds at most one
// worker, the most recently started. Used on one thread (the UI thread, or halvex-flash's main
// thread). A worker is a background thread: nothing here waits for one unless asked, so a running
// worker never holds the process back.
struct UpdateWorkers {
    struct Worker;
    std::vector<std::shared_ptr<Worker>> threads;
};

// Starts a new worker that runs `process_file` on `files`, unless the last one is still running.
// True when a worker was started.
bool start_update_run(UpdateWorkers& workers, const FileList& files, RunContext run);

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

// Waits until the last worker has finished, `limit` has passed, `wake_run_waiter` is called or
// `until` (when given) holds; true when the worker has finished (or none was started). `until` is
// asked under the worker's lock, before the first sleep and at every wake, so whatever it watches
// cannot slip in unseen between a look and the sleep: change that state, then call
// `wake_run_waiter`.
bool wait_for_run(const UpdateWorkers& workers, std::chrono::milliseconds limit,
                  const std::function<bool()>& until = nullptr);

// Ends a `wait_for_run` early; from any thread that may take a lock (not a signal handler).
void wake_run_waiter(const UpdateWorkers& workers);

// How the last worker's run ended, once it has.
std::optional<RunResult> last_run_result(const UpdateWorkers& workers);

// Ends the process now with `status`, abandoning a run that is going on where it stands: the
// worker is never torn down under it by static destructors. The trace gets a moment to reach the
// console first.
[[noreturn]] void abandon_run(const UpdateWorkers& workers, int status);

bool wait_for_device_ready(const StatusCallback& status, int limit_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS,
                           const DeviceChoice& choice = {});
bool wait_for_hid_iap_reappear(const StatusCallback& status = nullptr,
                               int limit_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS, const DeviceChoice& choice = {});
