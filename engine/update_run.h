// An update run: the images of the ticked rows flashed one after another as stages, with the wait
// for the rebooted device between stages and a status for every step. The window runs it on a
// background worker, as the Start Update button's run; halvex-flash's run service runs the same
// stages and waits for each unit it flashes.
#pragma once

#include "engine/hid_iap.h"
#include "engine/run_events.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

inline constexpr int HID_IAP_REAPPEAR_TIMEOUT_SECONDS = 180;
// What the system is told keeps the machine awake while a device is flashed.
inline constexpr const char* STAY_AWAKE_REASON = "Updating the firmware of a Halvex device";
inline constexpr double HID_IAP_POLL_INTERVAL_SECONDS = 1.0;

using FileList = std::array<std::string, ROW_COUNT>;  // a UTF-8 path per row, empty when skipped

// The status sink: sets the status line to one text and shows it at once.
using StatusSink = std::function<void(const std::string& text)>;

// What a run tells, typed, beside its texts, for the programs that want its events (halvex-flash
// words them in its own reporters and JSON). Called on the run's thread, in the order things
// happen.
struct RunObserver {
    // Every status as its key and values, at the moment its text is made.
    std::function<void(const Status& status)> status;
    std::function<void(const StageInfo&)> stage_started;
    // The stage's progress, typed, beside the bar's calls.
    ProgressObserver progress;
    std::function<void(const StageInfo&, const StageResult&)> stage_finished;
    // A failed stage is tried again: `failed` is how it ended, `next` the attempt about to begin.
    std::function<void(const StageInfo& next, const StageResult& failed)> retrying;
    // The run's end, after its final status; under the run owner's lock when a worker runs it,
    // so it must not ask the owner anything.
    std::function<void(const RunResult&)> finished;
};

// How the wait between stages passes the time between two looks for the device: for up to
// `seconds`, and true when something happened that is worth a look. Without one it sleeps the
// whole second and looks every time, as the window does.
using WaitPause = std::function<bool(double seconds)>;

// What one run reports, and where; every run has its own, so runs share nothing.
struct RunContext {
    // Every status, the final one included, worded with `t` in the current language; the wait
    // between stages is "wait_reconnect" with the seconds left at each probe, then "device_ready"
    // or "wait_timeout".
    StatusSink status;
    RunObserver observer;
    ProgressSink progress;  // each stage drives its row's bar
    int reboot_timeout_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS;
    // The device every stage flashes and every wait looks for; by default the first one.
    DeviceChoice device;
    // How a stage keeps other flashers out of its device.
    StageLock lock = StageLock::quiet;
    // Images read before the run, by row: a row with one flashes exactly those bytes; a row
    // without one reads its file when its stage has opened the device.
    std::array<SharedImage, ROW_COUNT> images;
    WaitPause pause;
    // How many times a unit's failed stages may be tried again, between them, when they failed for
    // a cause that may pass and the device is back on its port (halvex-flash's --retries). The
    // window's run never retries.
    int retries = 0;
    // Whether a stage that failed for a cause that may pass may be tried again, beside the retries
    // left: asked before the wait for the device and again once it is back. halvex-flash's rule
    // for a unit that cannot be told from another; none: whenever a retry is left.
    using RetryRule = std::function<bool(const StageInfo& stage, const StageResult& failed)>;
    RetryRule may_retry;
    // Held while the final status is worded and shown and the run's end is told: the run owner's,
    // so that a language switch made under it falls wholly before or after the run's end.
    std::mutex* ending = nullptr;
};

// A status in words: `t` with its key and values, in the language current now.
std::string status_text(const Status& status);

// The stages with their waits, every status but the final one; an error escaping a stage fails
// the run, never the process. The window's worker and halvex-flash's units share it.
RunResult run_stages(const FileList& files, const RunContext& run);

// The worker's body: the stages, then the final status; the outcome reaches `run.observer`.
void process_file(const FileList& files, const RunContext& run);

// The run owner: the registry `threads` of the Start Update handler, which holds at most one
// worker, the most recently started. Used on one thread (the UI thread). A worker is a background
// thread: nothing here waits for one unless asked, so a running worker never holds the process
// back.
struct UpdateWorkers {
    struct Worker;
    std::vector<std::shared_ptr<Worker>> threads;
    // The last worker's thread, joined once it has finished, as the next one starts: a thread left
    // to end detached as the next one starts is lost now and then by mingw-w64's threads library.
    // The process never waits for a worker still running: it is let go.
    std::thread thread;
    UpdateWorkers() = default;
    UpdateWorkers(const UpdateWorkers&) = delete;
    UpdateWorkers& operator=(const UpdateWorkers&) = delete;
    ~UpdateWorkers()
    {
        if (thread.joinable()) thread.detach();
    }
};

// Starts a new worker that runs `process_file` on `files`, unless the last one is still running.
// True when a worker was started. The worker keeps the machine awake as the window may: what the
// system does for its thread, never the login manager.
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

// Waits until the last worker has finished or `limit` has passed; true when it has finished (or
// none was started).
bool wait_for_run(const UpdateWorkers& workers, std::chrono::milliseconds limit);

// How the last worker's run ended, once it has.
std::optional<RunResult> last_run_result(const UpdateWorkers& workers);

// Ends the process now with `status`, abandoning a run that is going on where it stands: the
// worker is never torn down under it by static destructors. The trace gets a moment to reach the
// console first.
[[noreturn]] void abandon_run(const UpdateWorkers& workers, int status);

// How a wait between stages ended: the device is back, the time ran out, or another unit took
// the followed unit's place on its port.
enum class WaitEnd { back, timed_out, unit_changed };

// What the wait between stages looks for, how it passes the time, who hears its statuses typed,
// and where it tells how it ended.
struct WaitTarget {
    DeviceChoice device;  // by default the first "HID IAP" device
    std::function<void(const Status& status)> typed;
    WaitEnd* ended = nullptr;
    WaitPause pause;
    // The device must leave and come back: one that stayed may hold part of a frame. A look that
    // finds it gone, or a device event at its place, counts as its leaving.
    bool anew = false;
};

// The wait between stages: `wait_for_hid_iap_reappear` with the status callback as it is given.
bool wait_for_device_ready(const StatusSink& status, int limit_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS,
                           const WaitTarget& target = {});
// Probes at once and then once a second until the device opens again or `limit_seconds` have
// passed, passing `status` the text of each step; true when it is back. With a pause that tells
// when a look is worth it, it looks only then (and says the seconds left as they change).
bool wait_for_hid_iap_reappear(const StatusSink& status = nullptr, int limit_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS,
                               const WaitTarget& target = {});
