// An update run: the images of the ticked rows flashed one after another as stages on a
// background worker, with the wait for the rebooted device between stages and a status text
// for every step.
#pragma once

#include <array>
#include <functional>
#include <string>

inline constexpr int HID_IAP_REAPPEAR_TIMEOUT_SECONDS = 180;
inline constexpr double HID_IAP_POLL_INTERVAL_SECONDS = 1.0;
inline constexpr int ROW_COUNT = 3;  // main, UI and voice firmware, in stage order

using FileList = std::array<std::string, ROW_COUNT>;  // a path per row, empty when skipped
using StatusCallback = std::function<void(const std::string& text)>;

// The window's status line; installed before any run starts. Called on the worker thread.
void set_status_sink(StatusCallback sink);

// The Start Update handler's logic, on the UI thread: snapshots the rows, ignores the press
// while a run is going on, else starts a new worker. True when a worker was started.
bool shaolu(const std::array<int, ROW_COUNT>& check_vars, const FileList& file_paths);

// True while the last started worker has not finished.
bool update_running();

// Runs `change` (a language switch), then the update-running test, so that no run ends in between:
// a run still going on shows its final status in the language `change` set, and a run that has
// ended made its final status before `change`.
bool update_running_after(const std::function<void()>& change);

// Waits for the last worker to finish (tests and an orderly exit).
void join_update_worker();

// Ends the process now with `status`, abandoning a run that is going on: the worker is never
// torn down under it by static destructors.
[[noreturn]] void exit_process_abandoning_run(int status);

// The worker's body.
void process_file(const FileList& files);

bool wait_for_device_ready(const StatusCallback& status);
bool wait_for_hid_iap_reappear(const StatusCallback& status = nullptr,
                               int limit_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS);
