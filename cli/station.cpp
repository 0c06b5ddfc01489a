// A station: many devices at once, each through its own stages and reboots on its own USB port,
// each with its own lock, reporter and worker; one that fails leaves the others alone. The images
// are read once and shared by every device.
#include "cli/device_watch.h"
#include "cli/flash_run.h"
#include "cli/interrupt_rule.h"
#include "cli/port_tracker.h"
#include "cli/sleep_inhibitor.h"

#include "engine/clock.h"
#include "engine/device_port.h"
#include "engine/keep_awake.h"
#include "engine/port_lock.h"
#include "engine/trace.h"
#include "texts/texts.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr double SETTLE_SECONDS = 5;
constexpr double SETTLE_POLL_SECONDS = 0.25;

// What the jobs and the watchers tell the station's main thread, and the wake-up that goes with it.
struct StationEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PlaceEvent> places;  // devices that came and went since the last look
    unsigned wakes = 0;

    void wake(const PlaceEvent* event = nullptr)
    {
        {
            std::lock_guard hold(mutex);
            if (event && !event->place.empty()) places.push_back(*event);
            wakes++;
        }
        changed.notify_all();
    }
};

struct Job {
    HidDeviceRecord device;
    std::unique_ptr<Reporter> reporter;
    PortLock lock;
    std::chrono::system_clock::time_point started;
    double started_at = 0;
    bool finished = false;  // under the station's mutex, as are the two below
    double ended_at = 0;    // on the engine's clock
    std::optional<RunResult> result;
    std::shared_ptr<RunSoFar> so_far = std::make_shared<RunSoFar>();
};

struct Station {
    Flash& flash;
    SleepHold& awake;
    std::shared_ptr<StationEvents> events = std::make_shared<StationEvents>();
    std::unique_ptr<StationBoard> board;
    std::vector<std::shared_ptr<Job>> running;
    StationSummary units;        // a continuous station counts its units and keeps none
    unsigned handled_wakes = 0;  // under the events' mutex

    Station(Flash& flash, SleepHold& awake) : flash(flash), awake(awake)
    {
        if (!flash.options.json) board = std::make_unique<StationBoard>(flash.console);
        units.tallied = flash.options.continuous;
        units.record_file = flash.options.record_file;
    }

    std::unique_ptr<Reporter> reporter_for(const HidDeviceRecord& device)
    {
        if (!board) return json_device_reporter(flash.console, device);
        return human_reporter(board->lane(device_name(device)));
    }

    bool wanted(const HidDeviceRecord& device) const
    {
        const auto& ports = flash.options.ports;
        return ports.empty() || std::find(ports.begin(), ports.end(), device.port) != ports.end();
    }

    // Starts the update of one unit on a worker of its own; false when another program holds it,
    // which ends the unit at once as failed.
    bool start(const HidDeviceRecord& device)
    {
        auto job = std::make_shared<Job>();
        job->device = device;
        job->reporter = reporter_for(device);
        job->started = std::chrono::system_clock::now();
        job->started_at = steady_now();
        std::string holder;
        job->lock = PortLock::take(port_lock_key(device), &holder, [path = device.path] { return path; });
        if (!job->lock.held()) {
            debug_print("HID IAP on", device_name(device), "is being flashed by", holder);
            job->reporter->notice(cli_t("cli_device_busy", {{"port", device_name(device)}, {"holder", holder}}));
            UnitRecord unit = flash.unit_record(device, job->started, job->started_at, std::nullopt);
            unit.reason = "in_use";
            end_unit(*job, unit);
            return false;
        }
        job->reporter->device_chosen(device);
        flash.journal_started(device);
        // Followed on its port and by its serial number: another unit on the port is not this one.
        // A device without a port is told by its node, which it may not keep through a reboot:
        // better a stage that fails than one written into a neighbour (a serial number may be
        // another device's too).
        const DeviceChoice choice = following(device);
        RunContext run = flash.run_context(*job->reporter, choice, job->so_far);
        run.observer.finished = [job, events = events, traced = run.observer.finished](const RunResult& result) {
            if (traced) traced(result);
            {
                std::lock_guard hold(events->mutex);
                job->result = result;
                job->ended_at = monotonic_seconds();
                job->finished = true;
            }
            events->wake();
        };
        const std::string prefix = "[" + device_name(device) + "] ";
        std::thread([run = std::move(run), files = flash.options.files, prefix, choice] {
            set_trace_prefix_for_this_thread(prefix);
            const KeepAwake awake;
            // A unit just plugged in may not open for a moment, while the system applies its rules.
            for (double waited = 0; waited < SETTLE_SECONDS; waited += SETTLE_POLL_SECONDS) {
                const DeviceProbe probe = probe_hid_iap(choice);
                if (probe == DeviceProbe::openable || probe == DeviceProbe::absent) break;
                sleep_seconds(SETTLE_POLL_SECONDS);
            }
            process_file(files, run);
        }).detach();
        running.push_back(std::move(job));
        return true;
    }

    void end_unit(Job& job, const UnitRecord& unit)
    {
        awake.ask_again_if_refused();  // a login manager that was not there at first may be by now
        flash.keep_record(unit, *job.reporter);
        units.add(unit);
        units.records_lost = flash.records_lost;
    }

    // Takes in the jobs that have ended; returns them.
    std::vector<std::shared_ptr<Job>> collect()
    {
        std::vector<std::shared_ptr<Job>> ended;
        {
            std::lock_guard hold(events->mutex);
            for (auto& job : running)
                if (job->finished) ended.push_back(job);
        }
        for (auto& job : ended) {
            std::erase(running, job);
            UnitRecord unit = flash.unit_record(job->device, job->started, job->started_at, job->result);
            if (job->result && job->result->outcome != RunOutcome::completed) {
                std::string message;
                for (const auto& stage : job->result->results)
                    if (stage && stage->outcome != StageOutcome::complete) message = failure_message(*stage);
                if (!message.empty()) job->reporter->notice(message);
            }
            end_unit(*job, unit);
        }
        return ended;
    }

    // A station that found no unit found no device; a continuous station waits for units, and
    // one stopped before any came has ended as it should.
    int exit_code() const
    {
        if (units.count == 0) return flash.options.continuous ? EXIT_COMPLETED : EXIT_NO_DEVICE;
        return units.completed == units.count ? EXIT_COMPLETED : EXIT_STAGE_FAILED;
    }

    int finish()
    {
        const int code = exit_code();
        flash.report.station_summary(units);
        RunEnd end = flash.end_of(code, code == EXIT_COMPLETED ? "completed" : "failed", std::nullopt, "");
        end.stages.clear();
        end.station = units;
        if (code == EXIT_NO_DEVICE) {
            end.reason = std::string(outcome_word(StageOutcome::no_device));
            end.message = cli_t(outcome_info(StageOutcome::no_device).message_key);
        } else if (code != EXIT_COMPLETED) {
            end.message =
                cli_t("cli_station_failed", {{"failed", units.count - units.completed}, {"count", units.count}});
        }
        flash.with_records_kept(end);
        flash.report.run_finished(end);
        return end.exit_code;
    }

    // A second stop signal while units are being flashed: they are left where they stand.
    [[noreturn]] void abandon(platform::StopSignal signal)
    {
        const std::string name = signal_name(signal);
        debug_print("Station abandoned by", name, "- the devices being flashed may be left without working firmware");
        std::vector<std::shared_ptr<Job>> left;
        {
            std::lock_guard hold(events->mutex);
            left = running;
        }
        for (auto& job : left) {
            UnitRecord unit =
                flash.unit_record(job->device, job->started, job->started_at, std::nullopt, job->so_far.get());
            unit.reason = "abandoned";
            end_unit(*job, unit);
        }
        flash.report.station_summary(units);
        RunEnd end =
            flash.end_of(signal_exit_status(signal), "interrupted", name, cli_t("cli_abandoned", {{"signal", name}}));
        end.stages.clear();
        end.station = units;
        end.records_lost = flash.records_lost;
        flash.report.run_finished(end);
        flash.console.flush(std::chrono::milliseconds(1000));
        flush_trace(std::chrono::milliseconds(2000));
        std::_Exit(signal_exit_status(signal));
    }

    // Sleeps until a job ends, a signal comes, the devices change or `limit` passes. A wake that
    // came since the last wait ended counts, however early it came.
    void wait(std::chrono::milliseconds limit)
    {
        std::unique_lock hold(events->mutex);
        events->changed.wait_for(hold, limit, [&] {
            if (events->wakes != handled_wakes) return true;
            for (auto& job : running)
                if (job->finished) return true;
            return flash.io.signals != nullptr && flash.io.signals->pending();
        });
        handled_wakes = events->wakes;
    }

    // Every device there now (or on the ports named), at once; ends when all have ended.
    int run_once()
    {
        std::vector<HidDeviceRecord> devices;
        const double began = monotonic_seconds();
        for (;;) {
            devices.clear();
            for (const auto& d : hid_iap_devices())
                if (wanted(d)) devices.push_back(d);
            const bool enough =
                flash.options.ports.empty() ? !devices.empty() : devices.size() >= flash.options.ports.size();
            if (enough || monotonic_seconds() - began >= flash.options.wait_seconds) break;
            if (const auto stopped = flash.stopped_before()) return *stopped;
            sleep_seconds(0.25);
        }
        if (devices.empty()) {
            debug_print("No HID IAP device to flash");
            return finish();
        }
        // One unit per port: a device that shows two HID interfaces is flashed once.
        std::vector<std::string> seen;
        for (const auto& d : devices) {
            const std::string key = port_lock_key(d);
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            (void)start(d);
        }
        InterruptRule rule;
        while (!running.empty()) {
            wait(RUN_WAIT);
            collect();
            if (!flash.io.signals) continue;
            for (const auto signal : flash.io.signals->take()) {
                if (rule.on_signal(steady_now()) == InterruptAction::abandon) abandon(signal);
                debug_print("Received", signal_name(signal), "during the update; it goes on (a second within",
                            SECOND_INTERRUPT_SECONDS, "s abandons it)");
                flash.report.interrupt_warning(signal_name(signal));
            }
        }
        return finish();
    }

    // Until stopped: each unit that comes, as it comes.
    int run_continuous()
    {
        std::string problem;
        const DeviceChanged changed = [events = events](const PlaceEvent& event) {
            PlaceEvent heard = event;
            heard.at = monotonic_seconds();
            events->wake(&heard);
        };
        auto watch =
            flash.io.watch_devices ? flash.io.watch_devices(changed, problem) : watch_devices(changed, problem);
        if (!watch) {
            const std::string message = cli_t("cli_no_hot_plug", {{"error", problem}});
            flash.report.run_finished(flash.end_of(EXIT_BAD_USAGE, "usage", std::nullopt, message));
            return EXIT_BAD_USAGE;
        }
        PortTracker ports(flash.options.reboot_timeout_seconds);
        flash.report.notice(cli_t("cli_station_waiting"));
        debug_print("Station waiting for units");
        InterruptRule rule;
        bool stopping = false;
        std::optional<std::string> stopped_by;
        for (;;) {
            for (const auto& job : collect()) {
                const bool completed = job->result && job->result->outcome == RunOutcome::completed;
                ports.finished(job->device, completed, job->ended_at);
            }
            if (flash.io.signals) {
                for (const auto signal : flash.io.signals->take()) {
                    stopped_by = signal_name(signal);
                    if (running.empty()) break;
                    if (rule.on_signal(steady_now()) == InterruptAction::abandon) abandon(signal);
                    stopping = true;
                    debug_print("Received", signal_name(signal), "- no new units; those being flashed finish");
                    flash.report.interrupt_warning(signal_name(signal));
                }
            }
            if (stopped_by && running.empty()) {
                debug_print("Station stopped by", *stopped_by);
                watch.reset();
                return finish();
            }
            if (!stopping) {
                std::vector<PlaceEvent> places;
                {
                    std::lock_guard hold(events->mutex);
                    places = std::exchange(events->places, {});
                }
                for (const auto& d :
                     ports.look(enumerate_hid_devices(), usb_ports_in_use(), places, monotonic_seconds())) {
                    if (!wanted(d)) {
                        ports.finished(d, false, monotonic_seconds());  // never this station's: left alone
                        continue;
                    }
                    debug_print("Unit plugged in on", device_name(d));
                    if (!start(d)) ports.held_elsewhere(d);  // another program is flashing it
                }
            }
            auto limit = std::chrono::milliseconds(RUN_WAIT);
            if (const auto deadline = ports.next_deadline()) {
                const double left = std::max(*deadline - monotonic_seconds(), 0.0) + 0.05;
                limit = std::min(limit, std::chrono::milliseconds(static_cast<long long>(left * 1000)));
            }
            wait(limit);
        }
    }
};

}  // namespace

int run_station(Flash& flash)
{
    SleepHold awake(SLEEP_REASON);  // asked for beside the units, which never wait for it
    Station station(flash, awake);
    // A signal wakes the station's main thread wherever it sleeps.
    if (flash.io.signals) flash.io.signals->set_wake([events = station.events] { events->wake(); });
    const int code = flash.options.continuous ? station.run_continuous() : station.run_once();
    if (flash.io.signals) flash.io.signals->set_wake(nullptr);
    return code;
}
