/*
 * Takes a command line to an exit status: it parses the options, reads and checks the images,
 * finds and locks one device, and runs the update on worker threads while the calling thread waits
 * and handles signals. Images come first, so a bad file is refused before a device is touched. The
 * run's callbacks feed the reporter and a mutex-guarded RunSoFar, from which an abandoned run is
 * still described stage by stage. Signals reach the waiting thread through SignalInbox. Each way
 * out of a flash reports its end through run_finished before the status is returned; station mode
 * branches off once the images are read.
 */
#include "cli/flash.h"

#include "cli/flash_run.h"

#include "cli/interrupt_rule.h"
#include "cli/journal.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/sleep_inhibitor.h"

#include "engine/clock.h"
#include "engine/hid_iap.h"
#include "engine/image_file.h"
#include "engine/platform.h"
#include "engine/port_lock.h"
#include "engine/sha256.h"
#include "engine/trace.h"
#include "engine/update_run.h"
#include "engine/wide_text.h"
#include "texts/app_info.h"
#include "texts/texts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

namespace {

// The pause between two probes in wait_for_device, and so also about how long a stop signal may go
// unnoticed there.
constexpr double DEVICE_POLL_SECONDS = 0.25;

// Why halvex-flash will not flash a file: the word for the JSON and the key of its message.
struct Refusal {
    std::string_view word;
    std::string_view message_key;
};

// Turns a read problem into its refusal. `unreadable` leaves the switch and shares the final
// return, so a value outside the listed ones is refused too and never passes as a good file.
Refusal refusal_of(ImageProblem problem)
{
    switch (problem) {
        case ImageProblem::missing:
            return {"missing", "cli_file_missing"};
        case ImageProblem::not_regular:
            return {"not_regular", "cli_file_not_regular"};
        case ImageProblem::too_large:
            return {"too_large", "cli_file_too_large"};
        case ImageProblem::none:  // read, but empty
        case ImageProblem::empty:
            return {"empty", "cli_file_empty"};
        case ImageProblem::changing:
            return {"changing", "cli_file_changing"};
        case ImageProblem::unreadable:
            break;
    }
    return {"unreadable", "cli_file_unreadable"};
}

// The trace line that names why a run failed, beside the lines its stages wrote: halvex-flash's
// alone, the window keeps the lines its stages write.
void trace_run_failure(const RunResult& result)
{
    // Completed runs and runs without a reason add no line here.
    if (result.outcome != RunOutcome::failed || !result.reason) return;
    for (std::size_t s = 0; s < result.results.size(); ++s) {
        // A stage that never ran has no result and is passed over, like a complete one.
        if (!result.results[s] || result.results[s]->outcome == StageOutcome::complete) continue;
        const StageResult& failed = *result.results[s];
        std::string line = "Stage " + std::to_string(s + 1) + " of " + std::to_string(result.stages.size()) +
                           " failed: " + std::string(outcome_word(failed.outcome));
        // Only these two outcomes carry a meaningful position, as in "at block 12/80"; stage_ends
        // makes the same distinction.
        if (failed.outcome == StageOutcome::device_lost || failed.outcome == StageOutcome::write_failed)
            line += " at block " + std::to_string(failed.block) + "/" + std::to_string(failed.total);
        if (!failed.detail.empty()) line += " (" + failed.detail + ")";
        debug_print(line);
    }
}

}  // namespace

// Seconds on a clock that never goes back. Its zero point is arbitrary, so a value means something
// only as a difference from another one, as in unit_record and the interrupt rule.
double steady_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lists how each row with a file ended. A final `result` wins and is matched by row; without one,
// `so_far` tells what finished and what was under way. With neither, as when the program ends
// before the run, every listed stage stays "not_run".
std::vector<StageEnd> stage_ends(const FileList& files, const std::optional<RunResult>& result, RunSoFar* so_far)
{
    std::vector<StageEnd> ends;
    const auto ended_as = [](StageEnd& end, const StageResult& stage) {
        end.outcome = stage.outcome == StageOutcome::complete ? "complete" : "failed";
        if (stage.outcome == StageOutcome::complete) return;
        end.reason = std::string(outcome_word(stage.outcome));
        if (stage.outcome == StageOutcome::device_lost || stage.outcome == StageOutcome::write_failed) {
            end.block = stage.block;
            end.total = stage.total;
        }
    };
    // Holds no mutex until `so_far` is given. The lock then lasts to the return, because the run's
    // thread may still be changing that state while an abandoned run is described.
    std::unique_lock<std::mutex> hold;
    if (so_far) hold = std::unique_lock(so_far->mutex);
    // Counts rows with a file, not all rows, since `finished` has no entry for an empty row. With
    // files in rows 0 and 2, row 2 is stage 1 and is looked up as finished[1]. This relies on
    // stages finishing in row order.
    int stage = 0;
    for (int row = 0; row < ROW_COUNT; ++row) {
        if (files[row].empty()) continue;
        StageEnd end{row, files[row], "not_run", std::nullopt};
        if (result) {
            for (std::size_t s = 0; s < result->stages.size(); ++s)
                if (result->stages[s].row == row && result->results[s]) ended_as(end, *result->results[s]);
        } else if (so_far) {
            const auto done = static_cast<std::size_t>(stage);
            if (done < so_far->finished.size()) {
                ended_as(end, so_far->finished[done]);
            } else if (so_far->running && so_far->running->row == row) {
                // Abandoned while its image was being sent.
                end.outcome = "failed";
                end.reason = "abandoned";
                end.block = so_far->frames_sent;
                end.total = so_far->total;
            }
        }
        ++stage;
        ends.push_back(std::move(end));
    }
    return ends;
}

// Builds the end of a run for the reporter. The last field, the count of lost records, starts at
// zero; with_records_kept or abandon fills it in afterwards.
RunEnd Flash::end_of(int exit_code, std::string outcome, std::optional<std::string> reason, std::string message,
                     const std::optional<RunResult>& result, RunSoFar* so_far) const
{
    return {
        exit_code, std::move(outcome), std::move(reason), std::move(message), stage_ends(options.files, result, so_far),
        {}};
}

// Lets lost record lines show in the exit status. The status is replaced even when the update
// completed or failed with one of its own, while the outcome word and reason stay as they were;
// the message keeps its first part and gains the loss after "; ".
void Flash::with_records_kept(RunEnd& end) const
{
    end.records_lost = records_lost;
    if (records_lost == 0) return;
    end.exit_code = EXIT_RECORD_INCOMPLETE;
    const std::string lost = cli_t("cli_records_lost", {{"count", records_lost}, {"file", options.record_file}});
    end.message = end.message.empty() ? lost : end.message + "; " + lost;
}

// Loads all the images into memory and returns an exit status at the first one refused, having
// reported it. Rows without a file keep an empty pointer in `images`, which run_context checks
// before asking for a size.
std::optional<int> Flash::read_images()
{
    for (int row = 0; row < ROW_COUNT; ++row) {
        const std::string& path = options.files[row];
        if (path.empty()) continue;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        std::string error;
        const ImageProblem problem = read_image_file_steady(path, *bytes, error);
        const auto refuse = [&](Refusal refusal, std::initializer_list<TextValue> values) {
            debug_print("Image refused before any device was touched:", path + ":", refusal.word);
            report.run_finished(
                end_of(EXIT_BAD_USAGE, "bad_image", std::string(refusal.word), cli_t(refusal.message_key, values)));
            return EXIT_BAD_USAGE;
        };
        // Success with no bytes is refused as well; refusal_of maps that case to "empty". The
        // shift turns the byte limit into whole MiB for the message.
        if (problem != ImageProblem::none || bytes->empty())
            return refuse(refusal_of(problem), {{"file", path}, {"error", error}, {"limit", MAX_IMAGE_BYTES >> 20}});
        // Hashed from the very bytes kept for sending, so a file replaced on disk later changes
        // neither the pin check nor what is flashed.
        const std::string sha256 = sha256_hex(*bytes);
        const std::string& pinned = options.pinned_sha256[row];
        if (!pinned.empty() && sha256 != pinned)
            return refuse({"not_pinned", "cli_file_not_pinned"},
                          {{"file", path}, {"sha256", sha256}, {"pinned", pinned}});
        // The size is read here, before the next line moves `bytes` away.
        facts.push_back({row, path, bytes->size(), sha256});
        images[row] = std::move(bytes);
    }
    report.images(facts);
    return std::nullopt;
}

// Ends the program on a signal that came before the update, when stopping costs nothing. Taking
// empties the inbox: the first signal gives the name and the exit status, and later ones are
// discarded with it.
std::optional<int> Flash::stopped_before()
{
    if (io.signals == nullptr) return std::nullopt;
    const auto signals = io.signals->take();
    if (signals.empty()) return std::nullopt;
    const std::string name = signal_name(signals.front());
    debug_print("Stopped by", name, "before the update began");
    const int code = signal_exit_status(signals.front());
    report.run_finished(end_of(code, "interrupted", name, cli_t("cli_interrupted_before", {{"signal", name}})));
    return code;
}

// Reports a failure found while still waiting for the device. No stage has started, so the trace
// names stage 1, and a StageResult holding just the outcome is enough to get the usual failure
// message.
int Flash::failed_before(StageOutcome outcome)
{
    StageResult result;
    result.outcome = outcome;
    const OutcomeInfo& info = outcome_info(outcome);
    const auto stages =
        std::count_if(options.files.begin(), options.files.end(), [](const std::string& f) { return !f.empty(); });
    debug_print("Stage 1 of", stages, "failed:", info.word);
    report.run_finished(end_of(info.exit_code, "failed", std::string(info.word), failure_message(result)));
    return info.exit_code;
}

// Wires the run's callbacks to the reporter and to `so_far`. They hold `this` and `into` by
// reference, so both must outlive the run; `so_far` and the frame counters are shared and live as
// long as a callback does.
RunContext Flash::run_context(Reporter& into, const DeviceChoice& choice, const std::shared_ptr<RunSoFar>& so_far)
{
    RunContext run;
    run.device = choice;
    run.reboot_timeout_seconds = options.reboot_timeout_seconds;
    run.images = images;
    run.lock = StageLock::named;
    run.observer.status = [this, &into](const Status& status) {
        into.status(status, status_text(status));
        if (io.on_status) io.on_status(status);
    };
    // The counters are reset together with `running`, so a run abandoned before the first frame of
    // a stage shows 0 of 0, not the previous stage's position. The reporter is called after the
    // lock is released, which keeps slow output from holding up stage_ends.
    run.observer.stage_started = [this, &into, so_far](const StageInfo& stage) {
        {
            std::lock_guard hold(so_far->mutex);
            so_far->running = stage;
            so_far->frames_sent = 0;
            so_far->total = 0;
        }
        into.stage_started(stage, images[stage.row] ? images[stage.row]->size() : 0);
    };
    // Adding the result and clearing `running` under one lock means stage_ends never finds a stage
    // between the two states.
    run.observer.stage_finished = [&into, so_far](const StageInfo& stage, const StageResult& result) {
        {
            std::lock_guard hold(so_far->mutex);
            so_far->finished.push_back(result);
            so_far->running.reset();
        }
        into.stage_finished(stage, result);
    };
    run.observer.finished = trace_run_failure;
    // The run's thread alone drives these, one stage at a time: the bar's maximum is `total`,
    // and `total` + 1 frames are sent.
    auto frames = std::make_shared<int>(0);
    auto sent = std::make_shared<int>(0);
    const auto keep = [so_far, frames, sent] {
        std::lock_guard hold(so_far->mutex);
        so_far->frames_sent = static_cast<std::uint32_t>(*sent);
        so_far->total = static_cast<std::uint32_t>(*frames - 1);
    };
    // The three callbacks set the range, set the position and advance by one. For a maximum of
    // 100, `frames` is 101 and the kept total is 100. The range must come first: while `frames` is
    // still 0, keep() would store -1 as an unsigned total.
    run.progress = {[frames, sent, keep](int, int maximum) {
                        *frames = maximum + 1;
                        *sent = 0;
                        keep();
                    },
                    [&into, frames, sent, keep](int, int value) {
                        *sent = value;
                        keep();
                        into.progress(*sent, *frames);
                    },
                    [&into, frames, sent, keep](int) {
                        ++*sent;
                        keep();
                        into.progress(*sent, *frames);
                    }};
    return run;
}

// Describes one unit for the record and the journal. An empty `result` means the run was
// abandoned, and the stages then come from `so_far`.
UnitRecord Flash::unit_record(const HidDeviceRecord& device, std::chrono::system_clock::time_point start,
                              double started_at, const std::optional<RunResult>& result, RunSoFar* so_far) const
{
    UnitRecord unit;
    unit.start = start;
    unit.end = std::chrono::system_clock::now();
    unit.port = device.port.empty() ? device.path : device.port;  // a device not on USB by its node
    unit.serial = device.serial;
    unit.images = facts;
    unit.stages = stage_ends(options.files, result, so_far);
    const bool completed = result && result->outcome == RunOutcome::completed;
    unit.result = completed ? "completed" : "failed";
    if (!completed) unit.reason = result ? std::string(outcome_info(*result).word) : std::string("abandoned");
    // Measured on the steady clock, so setting the system time during a run cannot distort it;
    // `start` and `end` are wall-clock times and may differ by another amount. 1.2346 s becomes
    // 1235 ms.
    unit.duration_ms = std::llround((steady_now() - started_at) * 1000);
    return unit;
}

// Sends one entry and warns only at the first failure in a row; a success arms the warning again.
// Failed, failed, sent, failed gives two notices, at the first and the last.
bool Flash::journal(const JournalFields& fields)
{
    std::string problem;
    const bool sent = send_to_journal(fields, problem, io.journal_socket);
    if (!sent && !journal_failed) report.notice(cli_t("cli_no_journal", {{"error", problem}}));
    journal_failed = !sent;
    return sent;
}

void Flash::journal_started(const HidDeviceRecord& device)
{
    if (options.journal) journal(journal_start_fields(device, facts, station_name));
}

// Passes an ended unit to the reporter, the journal and the record file, in that order. A failed
// append is counted and told but does not stop the program; with_records_kept turns the count into
// an exit status later. A journal failure is not counted.
void Flash::keep_record(const UnitRecord& unit, Reporter& into)
{
    into.unit_finished(unit);
    if (options.journal) journal(journal_fields(unit, station_name));
    if (options.record_file.empty()) return;
    // Opened for each unit and closed again: every line is on disk, whole, once its unit has ended,
    // and a record file moved away between units is created anew.
    std::string error;
    bool torn = false;
    if (platform::append_whole_line(options.record_file, unit_record_line(unit), error, &torn)) return;
    records_lost++;
    if (torn) error += "; " + cli_t("cli_record_torn");
    report.notice(cli_t("cli_record_failed", {{"file", options.record_file}, {"error", error}}));
}

namespace {

// Waits up to --wait seconds for the chosen HID IAP device to be there and open. The exit status
// when the program ends here, else nothing.
std::optional<int> wait_for_device(Flash& flash, const DeviceChoice& choice)
{
    flash.report.waiting_for_device(flash.options.wait_seconds);
    debug_print("Waiting up to", flash.options.wait_seconds, "s for an HID IAP device...");
    const double began = monotonic_seconds();
    for (;;) {
        if (const auto stopped = flash.stopped_before()) return stopped;
        switch (probe_hid_iap(choice)) {
            case DeviceProbe::openable:
                return std::nullopt;
            case DeviceProbe::permission_denied:
                // Waiting would not help: the device is there, and this user may not open it.
                debug_print("HID IAP device present but not openable by this user: permission_denied");
                return flash.failed_before(StageOutcome::permission_denied);
            case DeviceProbe::absent:
            case DeviceProbe::not_openable:
            case DeviceProbe::other_unit:  // no unit is followed yet: it cannot be another one
                break;
        }
        // Checked after the probe, so the device is looked for at least once. With a wait of 1
        // second the probes come at about 0, 0.25, 0.5, 0.75 and 1 second.
        if (monotonic_seconds() - began >= flash.options.wait_seconds)
            return flash.failed_before(StageOutcome::no_device);
        sleep_seconds(DEVICE_POLL_SECONDS);
    }
}

// Ends the program now, abandoning the update where it stands; never silently.
[[noreturn]] void abandon(Flash& flash, const UpdateWorkers& workers, platform::StopSignal signal, RunSoFar* so_far)
{
    const std::string name = signal_name(signal);
    debug_print("Update abandoned by", name, "- the device may be left without working firmware");
    // With no final result to give, the stages are taken from `so_far`, where the one being sent
    // appears as "abandoned".
    RunEnd end = flash.end_of(signal_exit_status(signal), "interrupted", name,
                              cli_t("cli_abandoned", {{"signal", name}}), std::nullopt, so_far);
    // Set directly and not through with_records_kept, so that the exit status stays that of the
    // signal.
    end.records_lost = flash.records_lost;
    flash.report.run_finished(end);
    // The last chance for the report to get out, as abandon_run does not return. The limit keeps a
    // paused terminal from holding the program here.
    flash.console.flush(std::chrono::milliseconds(1000));
    abandon_run(workers, signal_exit_status(signal));
}

std::string port_list(const std::vector<HidDeviceRecord>& devices)
{
    std::string list;
    for (const auto& d : devices) list += (list.empty() ? "" : ", ") + device_name(d);
    return list;
}

}  // namespace

// The port is preferred, as people choose by it; a device without one is named by its node. Both
// go through printable_text because the name ends up in messages and traces.
std::string device_name(const HidDeviceRecord& device)
{
    return device.port.empty() ? printable_text(device.path) : printable_text(device.port);
}

int Flash::run()
{
    // The record is appended to a regular file alone: a FIFO or a device would hold the station up
    // or take the lines nowhere.
    if (!options.record_file.empty()) {
        // With an error code given, status() does not throw. A file that does not exist yet passes
        // this check, as the first append creates it.
        std::error_code ignored;
        const auto record = std::filesystem::status(platform::path_from_utf8(options.record_file), ignored);
        if (std::filesystem::exists(record) && !std::filesystem::is_regular_file(record)) {
            report.run_finished(end_of(EXIT_BAD_USAGE, "usage", std::nullopt,
                                       cli_t("cli_record_not_regular", {{"file", options.record_file}})));
            return EXIT_BAD_USAGE;
        }
    }
    if (const auto refused = read_images()) return *refused;
    if (const auto stopped = stopped_before()) return *stopped;
    if (options.station) return run_station(*this);

    // A single run follows one port at most: the first one given, or none.
    DeviceChoice choice{options.ports.empty() ? std::string() : options.ports.front(), options.serial};
    const auto refuse_busy = [this](const std::string& name, const std::string& holder) {
        debug_print("HID IAP on", name, "is being flashed by", holder);
        report.run_finished(end_of(EXIT_DEVICE_BUSY, "failed", std::string("in_use"),
                                   cli_t("cli_device_busy", {{"port", name}, {"holder", holder}})));
        return EXIT_DEVICE_BUSY;
    };
    // The device is held for the whole run, reboots included. A port named is held before any
    // device is looked for: another flasher's unit rebooting there is not "no device".
    PortLock lock;
    std::string holder;
    if (!choice.port.empty()) {
        // A holder that may not open the unit on the port is passed over.
        const PortLock::NodeOf node_of = [&choice] {
            const auto on_port = find_hid_iap_device({choice.port, ""});
            return on_port ? on_port->path : std::string();
        };
        lock = PortLock::take(port_lock_key_of_port(choice.port), &holder, node_of);
        if (!lock.held()) return refuse_busy(printable_text(choice.port), holder);
    }
    if (options.wait_seconds > 0)
        if (const auto ended = wait_for_device(*this, choice)) return *ended;

    // Which device: with several and no choice, none; a guess could flash a neighbour's unit.
    const std::vector<HidDeviceRecord> present = hid_iap_devices();
    std::vector<HidDeviceRecord> chosen;
    std::copy_if(present.begin(), present.end(), std::back_inserter(chosen),
                 [&](const HidDeviceRecord& d) { return is_chosen(d, choice); });
    if (choice.port.empty() && choice.serial.empty() && chosen.size() >= 2) {
        debug_print("Several HID IAP devices and none chosen:", port_list(chosen));
        report.device_list(chosen);
        report.run_finished(end_of(EXIT_BAD_USAGE, "ambiguous", std::string("several_devices"),
                                   cli_t("cli_several_devices", {{"count", static_cast<long long>(chosen.size())},
                                                                 {"ports", port_list(chosen)}})));
        return EXIT_BAD_USAGE;
    }
    // The run goes on with the first match, and the notice says which port that is.
    if (!choice.serial.empty() && chosen.size() >= 2)
        report.notice(
            cli_t("cli_serial_shared",
                  {{"serial", choice.serial}, {"ports", port_list(chosen)}, {"port", device_name(chosen.front())}}));

    // The chosen device is followed on its port, and by its serial number when it has one.
    std::optional<HidDeviceRecord> unit;
    // When no device is there now, `unit` stays empty and the run starts all the same, leaving it
    // to its first stage to find one or fail. Such a run gets no journal start and no unit record.
    if (!chosen.empty()) {
        unit = chosen.front();
        report.device_chosen(*unit);
        // Narrows the choice to this unit, so that it is found again after a reboot. Without a
        // port the choice stays as the user gave it.
        if (!unit->port.empty()) choice = following(*unit);
        // Taken into a variable of its own while a lock on a named port is still in place. The
        // older lock is replaced only once this one is held, which leaves no gap for another
        // flasher.
        PortLock device_lock = PortLock::take(port_lock_key(*unit), &holder, [path = unit->path] { return path; });
        if (!device_lock.held()) return refuse_busy(device_name(*unit), holder);
        lock = std::move(device_lock);
    }
    const SleepHold awake(SLEEP_REASON);  // asked for beside the run, which never waits for it
    if (unit) journal_started(*unit);

    // The run goes straight into its first stage: from here on, the first signal only warns.
    const auto started = std::chrono::system_clock::now();
    const double started_at = steady_now();
    UpdateWorkers workers;
    const auto so_far = std::make_shared<RunSoFar>();
    start_update_run(workers, options.files, run_context(report, choice, so_far));
    // A signal may have come while the run started, before the waiter could be woken: the wait
    // looks at the inbox itself, under the run's lock, before it sleeps.
    if (io.signals) io.signals->set_wake([owner = workers] { wake_run_waiter(owner); });
    const auto signal_waiting = [this] { return io.signals != nullptr && io.signals->pending(); };
    InterruptRule rule;
    // Comes round without a result after RUN_WAIT or when a signal is waiting. Signals are then
    // judged one by one, so two that arrived together already count as a first and a second.
    while (!wait_for_run(workers, RUN_WAIT, signal_waiting)) {
        if (!io.signals) continue;
        for (const auto signal : io.signals->take()) {
            if (rule.on_signal(steady_now()) == InterruptAction::abandon) {
                // The record must be written before abandon(), which never returns.
                if (unit) keep_record(unit_record(*unit, started, started_at, std::nullopt, so_far.get()), report);
                abandon(*this, workers, signal, so_far.get());
            }
            debug_print("Received", signal_name(signal), "during the update; it goes on (a second within",
                        SECOND_INTERRUPT_SECONDS, "s abandons it)");
            report.interrupt_warning(signal_name(signal));
        }
    }
    // The run is over, so later signals have no waiter to wake.
    if (io.signals) io.signals->set_wake(nullptr);
    // The loop above ends only when the run has, and so a result is expected to be there.
    const RunResult result = *last_run_result(workers);
    if (unit) keep_record(unit_record(*unit, started, started_at, result), report);
    const OutcomeInfo& info = outcome_info(result);
    std::string message;
    std::optional<std::string> reason;
    if (result.outcome != RunOutcome::completed) {
        reason = std::string(info.word);
        // The last stage that did not complete supplies the message. A run that failed without
        // such a stage falls back to the general text of its outcome.
        for (const auto& stage : result.results)
            if (stage && stage->outcome != StageOutcome::complete) message = failure_message(*stage);
        if (message.empty()) message = cli_t(info.message_key);
    }
    RunEnd end = end_of(info.exit_code, result.outcome == RunOutcome::completed ? "completed" : "failed", reason,
                        message, result);
    // Comes last because it may replace the exit status; hence the return of `end.exit_code` and
    // not of `info.exit_code`.
    with_records_kept(end);
    report.run_finished(end);
    return end.exit_code;
}

namespace {

// Looks at the raw arguments because it is needed when parsing has failed and there are no options
// to ask. The word counts wherever it stands, even as the value of another option.
bool asks_for_json(const std::vector<std::string>& arguments)
{
    return std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
}

int usage_error(Console& console, const std::vector<std::string>& arguments, const std::string& why)
{
    if (asks_for_json(arguments)) {
        const auto report = json_reporter(console);
        report->run_finished({EXIT_BAD_USAGE, "usage", std::nullopt, why, {}});
    } else {
        console.line(Stream::err, "halvex-flash: " + why);
        console.line(Stream::err, "Try 'halvex-flash --help' for more information.");
    }
    return EXIT_BAD_USAGE;
}

}  // namespace

// Queues the signal and wakes the waiter if a callback is set. It locks a mutex and may allocate,
// so it belongs on an ordinary thread and not inside an asynchronous signal handler.
void SignalInbox::post(platform::StopSignal signal)
{
    std::function<void()> wake_now;
    {
        std::lock_guard lock(mutex);
        waiting.push_back(signal);
        wake_now = wake;
    }
    if (wake_now) wake_now();  // outside the lock: the waiter asks `pending` under a lock of its own
}

// Only looks and leaves the signals for take(). The run's waiter calls it with its own lock held,
// so it must not call back into the run.
bool SignalInbox::pending()
{
    std::lock_guard lock(mutex);
    return !waiting.empty();
}

// Hands over the signals in order of arrival and leaves the inbox empty, so each one is handled
// once.
std::vector<platform::StopSignal> SignalInbox::take()
{
    std::lock_guard lock(mutex);
    return std::exchange(waiting, {});
}

// Replaces the callback; an empty one turns waking off. A post() that copied the old callback just
// before may still call it after this returns, so a callback must own what it uses, as the one in
// Flash::run does with its copy of the workers.
void SignalInbox::set_wake(std::function<void()> callback)
{
    std::lock_guard lock(mutex);
    wake = std::move(callback);
}

std::string signal_name(platform::StopSignal signal)
{
    switch (signal) {
        case platform::StopSignal::interrupt:
            return "SIGINT";
        case platform::StopSignal::terminate:
            return "SIGTERM";
        case platform::StopSignal::hangup:
            break;
    }
    return "SIGHUP";
}

// The shell's convention of 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15
// and gives 143, SIGHUP is 1 and gives 129.
int signal_exit_status(platform::StopSignal signal)
{
    switch (signal) {
        case platform::StopSignal::interrupt:
            return 130;
        case platform::StopSignal::terminate:
            return 143;
        case platform::StopSignal::hangup:
            break;
    }
    return 129;
}

int flash_main(const std::vector<std::string>& arguments, const FlashIo& io)
{
    // A closed pipe or a file at its size limit must not end a transfer: the write fails instead.
    platform::ignore_file_signals();
    // A caller may supply its own lookup. The default one keeps an unset variable (nothing) apart
    // from one set to an empty string.
    const auto environment = io.environment ? io.environment : [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    Console console(io.console);
    const ParsedOptions parsed = parse_options(arguments, environment);
    if (!parsed.options) return usage_error(console, arguments, parsed.error);
    const FlashOptions& options = *parsed.options;
    if (options.help) {
        std::string help = help_text();
        // The console adds a newline to each line, so the text's own last one would leave a blank
        // line.
        if (help.ends_with("\n")) help.pop_back();
        console.line(Stream::out, help);
        return EXIT_COMPLETED;
    }
    if (options.version) {
        console.line(Stream::out, std::string("halvex-flash ") + APP_VERSION + "\n" + APP_COPYRIGHT);
        return EXIT_COMPLETED;
    }
    set_current_language(options.language);

    TraceOptions trace;
    trace.console = options.verbose ? TraceConsole::standard_error : TraceConsole::none;
    // Trace lines share the console's queue with the reports, so they cannot cut into the live
    // line. The hook holds the console by reference, which must therefore outlive the tracing.
    if (options.verbose) trace.console_hook = [&console](std::string_view line) { console.line(Stream::err, line); };
    trace.log_file = options.log_file;
    // The file name is captured as a copy because `trace` itself is moved away below.
    trace.log_failed = [&console, file = options.log_file](const std::string& problem) {
        console.line(Stream::err, "halvex-flash: " + cli_t("cli_log_failed", {{"file", file}, {"error", problem}}));
    };
    start_trace_output(std::move(trace));

    const auto report = options.json ? json_reporter(console) : human_reporter(console);
    int code = EXIT_COMPLETED;
    if (options.list) {
        report->device_list(enumerate_hid_devices());
        report->run_finished({EXIT_COMPLETED, "listed", std::nullopt, "", {}});
    } else {
        Flash flash{
            options, io, console, *report, {}, {}, options.station_name.empty() ? host_name() : options.station_name};
        code = flash.run();
    }
    // The trace goes first, since with --verbose its lines end up in the console's queue; flushed
    // the other way round, the last of them could miss the console's flush. Both waits are
    // limited, so a stuck output delays the exit but does not prevent it.
    flush_trace(std::chrono::seconds(5));
    console.flush(std::chrono::seconds(5));
    return code;
}
