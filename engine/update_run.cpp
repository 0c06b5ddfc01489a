#include "update_run.h"

#include "clock.h"
#include "hid_iap.h"
#include "trace.h"

#include <texts.h>

#include <atomic>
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

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

// At most one worker, the most recently started; used on the UI thread only.
std::vector<Worker> threads;

void set_status(const std::string& text)
{
    if (status_sink) status_sink(text);
}

void run_stages(const FileList& files)
{
    std::vector<std::pair<int, std::string>> stages;
    for (int row = 0; row < ROW_COUNT; ++row)
        if (!files[row].empty()) stages.emplace_back(row, files[row]);
    if (stages.empty()) {
        set_status(t("please_select_file"));
        return;
    }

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
    set_status(t(ok ? "update_completed" : "update_failed"));
}

}  // namespace

void set_status_sink(StatusCallback sink) { status_sink = std::move(sink); }

bool update_running() { return !threads.empty() && !threads.back().finished->load(); }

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
    auto finished = std::make_shared<std::atomic<bool>>(false);
    threads.push_back({std::thread([files, finished] {
                           process_file(files);
                           finished->store(true);
                       }),
                       finished});
    return true;
}

[[noreturn]] void exit_process_abandoning_run(int status)
{
    std::fflush(stdout);
    if (update_running()) std::_Exit(status);  // a worker is mid-transfer: leave at once
    join_update_worker();
    std::exit(status);
}

void process_file(const FileList& files)
{
    try {
        run_stages(files);
    } catch (const std::exception& error) {
        debug_print("Update run stopped by an error:", error.what());
        set_status(t("update_failed"));
    } catch (...) {
        debug_print("Update run stopped by an unknown error");
        set_status(t("update_failed"));
    }
}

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
