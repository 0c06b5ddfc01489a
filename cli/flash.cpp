#include "cli/flash.h"

#include "cli/interrupt_rule.h"
#include "cli/options.h"
#include "cli/report.h"

#include "engine/clock.h"
#include "engine/hid_iap.h"
#include "engine/image_file.h"
#include "engine/platform.h"
#include "engine/sha256.h"
#include "engine/trace.h"
#include "engine/update_run.h"
#include "texts/app_info.h"
#include "texts/status_text.h"
#include "texts/texts.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

constexpr double DEVICE_POLL_SECONDS = 0.25;
// How long the main thread sleeps between looks at a running update when nothing wakes it; the
// signal watcher and the run's end wake it at once.
constexpr auto RUN_WAIT = std::chrono::hours(1);

double steady_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every named image's stage, as the run left it (or as it never began).
std::vector<StageEnd> stage_ends(const FileList& files, const std::optional<RunResult>& result)
{
    std::vector<StageEnd> ends;
    for (int row = 0; row < ROW_COUNT; ++row) {
        if (files[row].empty()) continue;
        StageEnd end{row, files[row], "not_run", std::nullopt};
        if (result) {
            for (std::size_t s = 0; s < result->stages.size(); ++s) {
                if (result->stages[s].row != row || !result->results[s]) continue;
                const StageResult& stage = *result->results[s];
                end.outcome = stage.outcome == StageOutcome::complete ? "complete" : "failed";
                if (stage.outcome != StageOutcome::complete) end.reason = std::string(outcome_word(stage.outcome));
            }
        }
        ends.push_back(std::move(end));
    }
    return ends;
}

// Why halvex-flash will not flash a file: the word for the JSON and the key of its message.
struct Refusal {
    std::string_view word;
    std::string_view message_key;
};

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
        case ImageProblem::unreadable:
            break;
    }
    return {"unreadable", "cli_file_unreadable"};
}

struct Flash {
    const FlashOptions& options;
    const FlashIo& io;
    Console& console;
    Reporter& report;
    std::array<SharedImage, ROW_COUNT> images;

    RunEnd end_of(int exit_code, std::string outcome, std::optional<std::string> reason, std::string message,
                  const std::optional<RunResult>& result = std::nullopt) const
    {
        return {exit_code, std::move(outcome), std::move(reason), std::move(message),
                stage_ends(options.files, result)};
    }

    // Every named image read whole, checked and hashed before any device is touched; exactly these
    // bytes are flashed. The exit status on a problem, else nothing.
    std::optional<int> read_images()
    {
        std::vector<ImageFacts> facts;
        for (int row = 0; row < ROW_COUNT; ++row) {
            const std::string& path = options.files[row];
            if (path.empty()) continue;
            auto bytes = std::make_shared<std::vector<std::uint8_t>>();
            std::string error;
            const ImageProblem problem = read_image_file(path, *bytes, error);
            if (problem != ImageProblem::none || bytes->empty()) {
                const Refusal refusal = refusal_of(problem);
                const std::string message =
                    cli_t(refusal.message_key, {{"file", path}, {"error", error}, {"limit", MAX_IMAGE_BYTES >> 20}});
                debug_print("Image refused before any device was touched:", path + ":", refusal.word);
                report.run_finished(end_of(EXIT_BAD_USAGE, "bad_image", std::string(refusal.word), message));
                return EXIT_BAD_USAGE;
            }
            facts.push_back({row, path, bytes->size(), sha256_hex(*bytes)});
            images[row] = std::move(bytes);
        }
        report.images(facts);
        return std::nullopt;
    }

    // A stop signal that came before the update began ends the program: its exit status.
    std::optional<int> stopped_before()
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

    // The end of the program, before the update began, for want of a device it can use.
    int failed_before(StageOutcome outcome)
    {
        StageResult result;
        result.outcome = outcome;
        const OutcomeInfo& info = outcome_info(outcome);
        report.run_finished(end_of(info.exit_code, "failed", std::string(info.word), failure_message(result)));
        return info.exit_code;
    }

    // Waits up to --wait seconds for an HID IAP device that opens. The exit status when the
    // program ends here, else nothing.
    std::optional<int> wait_for_device()
    {
        report.waiting_for_device(options.wait_seconds);
        debug_print("Waiting up to", options.wait_seconds, "s for an HID IAP device...");
        const double began = monotonic_seconds();
        for (;;) {
            if (const auto stopped = stopped_before()) return stopped;
            switch (probe_hid_iap()) {
                case DeviceProbe::openable:
                    return std::nullopt;
                case DeviceProbe::permission_denied:
                    // Waiting would not help: the device is there, and this user may not open it.
                    debug_print("HID IAP device present but not openable by this user: permission_denied");
                    return failed_before(StageOutcome::permission_denied);
                case DeviceProbe::absent:
                case DeviceProbe::not_openable:
                    break;
            }
            if (monotonic_seconds() - began >= options.wait_seconds) return failed_before(StageOutcome::no_device);
            sleep_seconds(DEVICE_POLL_SECONDS);
        }
    }

    RunContext run_context()
    {
        RunContext run;
        run.reboot_timeout_seconds = options.reboot_timeout_seconds;
        run.images = images;
        run.status = [this](const Status& status) {
            report.status(status, status_text(status));
            if (io.on_status) io.on_status(status);
        };
        run.stage_started = [this](const StageInfo& stage) {
            report.stage_started(stage, images[stage.row] ? images[stage.row]->size() : 0);
        };
        run.stage_finished = [this](const StageInfo& stage, const StageResult& result) {
            report.stage_finished(stage, result);
        };
        // The run's thread alone drives these, one stage at a time: the bar's maximum is `total`,
        // and `total` + 1 frames are sent.
        auto frames = std::make_shared<int>(0);
        auto sent = std::make_shared<int>(0);
        run.progress = {[frames, sent](int, int maximum) {
                            *frames = maximum + 1;
                            *sent = 0;
                        },
                        [this, frames, sent](int, int value) {
                            *sent = value;
                            report.progress(*sent, *frames);
                        },
                        [this, frames, sent](int) { report.progress(++*sent, *frames); }};
        return run;
    }

    // Ends the program now, abandoning the update where it stands; never silently.
    [[noreturn]] void abandon(const UpdateWorkers& workers, platform::StopSignal signal)
    {
        const std::string name = signal_name(signal);
        debug_print("Update abandoned by", name, "- the device may be left without working firmware");
        report.run_finished(end_of(signal_exit_status(signal), "interrupted", name,
                                   cli_t("cli_abandoned", {{"signal", name}}), last_run_result(workers)));
        console.flush(std::chrono::milliseconds(1000));
        abandon_run(workers, signal_exit_status(signal));
    }

    int run()
    {
        if (const auto refused = read_images()) return *refused;
        if (const auto stopped = stopped_before()) return *stopped;
        if (options.wait_seconds > 0)
            if (const auto ended = wait_for_device()) return *ended;

        // The run goes straight into its first stage: from here on, the first signal only warns.
        UpdateWorkers workers;
        start_update_run(workers, options.files, run_context());
        // A signal may have come while the run started, before the waiter could be woken: the wait
        // looks at the inbox itself, under the run's lock, before it sleeps.
        if (io.signals) io.signals->set_wake([owner = workers] { wake_run_waiter(owner); });
        const auto signal_waiting = [this] { return io.signals != nullptr && io.signals->pending(); };
        InterruptRule rule;
        while (!wait_for_run(workers, RUN_WAIT, signal_waiting)) {
            if (!io.signals) continue;
            for (const auto signal : io.signals->take()) {
                if (rule.on_signal(steady_now()) == InterruptAction::abandon) abandon(workers, signal);
                debug_print("Received", signal_name(signal), "during the update; it goes on (a second within",
                            SECOND_INTERRUPT_SECONDS, "s abandons it)");
                report.interrupt_warning(signal_name(signal));
            }
        }
        if (io.signals) io.signals->set_wake(nullptr);
        const RunResult result = *last_run_result(workers);
        const OutcomeInfo& info = outcome_info(result);
        std::string message;
        std::optional<std::string> reason;
        if (result.outcome != RunOutcome::completed) {
            reason = std::string(info.word);
            for (const auto& stage : result.results)
                if (stage && stage->outcome != StageOutcome::complete) message = failure_message(*stage);
            if (message.empty()) message = cli_t(info.message_key);
        }
        report.run_finished(end_of(info.exit_code, result.outcome == RunOutcome::completed ? "completed" : "failed",
                                   reason, message, result));
        return info.exit_code;
    }
};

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

bool SignalInbox::pending()
{
    std::lock_guard lock(mutex);
    return !waiting.empty();
}

std::vector<platform::StopSignal> SignalInbox::take()
{
    std::lock_guard lock(mutex);
    return std::exchange(waiting, {});
}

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
    if (options.verbose) trace.console_hook = [&console](std::string_view line) { console.line(Stream::err, line); };
    trace.log_file = options.log_file;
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
        Flash flash{options, io, console, *report, {}};
        code = flash.run();
    }
    flush_trace(std::chrono::seconds(5));
    console.flush(std::chrono::seconds(5));
    return code;
}
