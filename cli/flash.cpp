#include "cli/flash.h"

#include "cli/interrupt_rule.h"
#include "cli/options.h"
#include "cli/report.h"

#include "engine/clock.h"
#include "engine/hid_iap.h"
#include "engine/image_file.h"
#include "engine/platform.h"
#include "engine/trace.h"
#include "engine/update_run.h"
#include "texts/app_info.h"
#include "texts/texts.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

constexpr double DEVICE_POLL_SECONDS = 0.25;
constexpr auto MAIN_LOOP_PAUSE = std::chrono::milliseconds(50);

double steady_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int usage_error(const FlashIo& io, const std::string& why)
{
    std::fprintf(io.err, "halvex-flash: %s\nTry 'halvex-flash --help' for more information.\n", why.c_str());
    std::fflush(io.err);
    return EXIT_BAD_USAGE;
}

int exit_code_of(RunOutcome outcome)
{
    switch (outcome) {
        case RunOutcome::completed:
            return EXIT_COMPLETED;
        case RunOutcome::no_device:
            return EXIT_NO_DEVICE;
        case RunOutcome::reboot_timeout:
            return EXIT_NOT_BACK;
        case RunOutcome::nothing_selected:
        case RunOutcome::stage_failed:
            break;
    }
    return EXIT_STAGE_FAILED;
}

const char* outcome_word(RunOutcome outcome)
{
    switch (outcome) {
        case RunOutcome::completed:
            return "completed";
        case RunOutcome::no_device:
            return "no_device";
        case RunOutcome::reboot_timeout:
            return "not_back";
        case RunOutcome::nothing_selected:
        case RunOutcome::stage_failed:
            break;
    }
    return "failed";
}

// A line for a person on how the run failed, and where its trace is.
std::string failure_message(RunOutcome outcome)
{
    std::string message;
    switch (outcome) {
        case RunOutcome::completed:
            return {};
        case RunOutcome::no_device:
            message = "no HID IAP device found; connect the device in HID IAP mode (--list shows what is seen)";
            break;
        case RunOutcome::reboot_timeout:
            message = "the device did not come back as HID IAP after its reboot";
            break;
        case RunOutcome::nothing_selected:
        case RunOutcome::stage_failed:
            message = "a stage failed";
            break;
    }
    flush_trace(std::chrono::milliseconds(200));  // the log file exists once its first line is out
    const auto log = trace_log_path();
    if (!log.empty()) message += "; the trace is in " + platform::utf8_from_path(log);
    return message;
}

// Counts the Ctrl-C presses that have not been looked at yet.
struct InterruptWatch {
    std::atomic<int>* counter;
    int seen = 0;
    int take()
    {
        if (counter == nullptr) return 0;
        const int now = counter->load();
        const int fresh = now - seen;
        seen = now;
        return fresh;
    }
};

// Ends the program now, abandoning the update where it stands.
[[noreturn]] void abandon(Reporter& report)
{
    report.run_finished(EXIT_INTERRUPTED, "interrupted", "interrupted; the update was abandoned");
    flush_trace(std::chrono::milliseconds(1000));
    std::fflush(nullptr);
    std::_Exit(EXIT_INTERRUPTED);
}

// Waits up to `seconds` for an HID IAP device that opens; false when none came or on Ctrl-C
// (`interrupted` then set).
bool wait_for_device(double seconds, InterruptWatch& interrupts, bool& interrupted)
{
    debug_print("Waiting up to", seconds, "s for an HID IAP device...");
    const double began = monotonic_seconds();
    for (;;) {
        if (interrupts.take() > 0) {
            interrupted = true;
            return false;
        }
        if (can_open_hid_iap()) return true;
        if (monotonic_seconds() - began >= seconds) return false;
        sleep_seconds(DEVICE_POLL_SECONDS);
    }
}

int flash(const FlashOptions& options, const FlashIo& io, Reporter& report)
{
    InterruptWatch interrupts{io.interrupts};
    for (int row = 0; row < ROW_COUNT; ++row) {
        if (options.files[row].empty()) continue;
        std::string error;
        if (!check_image_file(options.files[row], error)) {
            report.run_finished(EXIT_BAD_USAGE, "bad_file", options.files[row] + ": " + error);
            if (!options.json) std::fprintf(io.err, "Try 'halvex-flash --help' for more information.\n");
            return EXIT_BAD_USAGE;
        }
    }
    if (options.wait_seconds > 0) {
        report.waiting_for_device(options.wait_seconds);
        bool interrupted = false;
        if (!wait_for_device(options.wait_seconds, interrupts, interrupted)) {
            if (interrupted) {
                report.run_finished(EXIT_INTERRUPTED, "interrupted", "interrupted before the update began");
                return EXIT_INTERRUPTED;
            }
            report.run_finished(EXIT_NO_DEVICE, "no_device", "no HID IAP device found");
            return EXIT_NO_DEVICE;
        }
    }
    if (interrupts.take() > 0) {
        report.run_finished(EXIT_INTERRUPTED, "interrupted", "interrupted before the update began");
        return EXIT_INTERRUPTED;
    }

    // The run: the window's own, on a worker; this thread answers Ctrl-C meanwhile.
    std::mutex progress_mutex;
    int frames = 0;
    int sent = 0;
    RunContext run;
    run.reboot_timeout_seconds = options.reboot_timeout_seconds;
    run.status = [&](const std::string& text) {
        report.status(text);
        if (io.on_status) io.on_status(text);
    };
    run.stage_started = [&](const StageInfo& stage) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(platform::path_from_utf8(stage.path), error);
        report.stage_started(stage, error ? 0 : bytes);
    };
    run.stage_finished = [&](const StageInfo& stage, StageOutcome outcome) { report.stage_finished(stage, outcome); };
    run.progress = {[&](int, int maximum) {
                        std::lock_guard lock(progress_mutex);
                        frames = maximum;
                        sent = 0;
                        report.progress(sent, frames);
                    },
                    [&](int, int value) {
                        std::lock_guard lock(progress_mutex);
                        sent = value;
                        report.progress(sent, frames);
                    },
                    [&](int) {
                        std::lock_guard lock(progress_mutex);
                        report.progress(++sent, frames);
                    }};
    RunOutcome outcome = RunOutcome::stage_failed;
    std::atomic<bool> finished{false};
    // The run goes straight into its first stage: from here on, the first Ctrl-C only warns.
    std::thread worker([&] {
        outcome = process_file(options.files, run);
        finished = true;
    });
    InterruptRule rule;
    while (!finished) {
        if (const int presses = interrupts.take(); presses > 0) {
            for (int i = 0; i < presses; ++i)
                if (rule.on_interrupt(steady_now(), true) == InterruptAction::exit_now) abandon(report);
            report.interrupt_warning();
        }
        std::this_thread::sleep_for(MAIN_LOOP_PAUSE);
    }
    worker.join();
    const int code = exit_code_of(outcome);
    report.run_finished(code, outcome_word(outcome), failure_message(outcome));
    return code;
}

}  // namespace

int flash_main(const std::vector<std::string>& arguments, const FlashIo& io)
{
    const auto environment = io.environment ? io.environment : [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const ParsedOptions parsed = parse_options(arguments, environment);
    if (!parsed.options) return usage_error(io, parsed.error);
    const FlashOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(help_text().c_str(), io.out);
        return EXIT_COMPLETED;
    }
    if (options.version) {
        std::fprintf(io.out, "halvex-flash %s\n%s\n", APP_VERSION, APP_COPYRIGHT);
        return EXIT_COMPLETED;
    }
    set_current_language(options.language);
    start_trace_output(options.verbose ? TraceConsole::standard_error : TraceConsole::none);
    const auto report = options.json ? json_reporter(io.out) : human_reporter(io.out, io.err, io.terminal);
    if (options.list) {
        report->device_list(enumerate_hid_devices());
        return EXIT_COMPLETED;
    }
    const int code = flash(options, io, *report);
    flush_trace(std::chrono::seconds(5));
    return code;
}
