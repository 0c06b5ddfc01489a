// halvex-flash from its arguments to its exit status: the command line read, --help, --version,
// --list and --report answered, and a flash handed to the run service's client.
#include "cli/flash.h"

#include "cli/client.h"
#include "cli/interrupt_rule.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/report/report_main.h"

#include "engine/trace.h"
#include "os/platform.h"
#include "outcomes/outcome_table.h"
#include "texts/app_info.h"
#include "texts/texts.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Works on the raw arguments, because a failed parse leaves no options to ask. Only an argument
// that is exactly --json counts, even where it stands as another option's value.
bool asks_for_json(const std::vector<std::string>& arguments)
{
    return std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
}

int usage_error(Console& console, const std::vector<std::string>& arguments, const std::string& why)
{
    if (asks_for_json(arguments)) {
        RunEnd end;
        end.exit_code = exit_code_of(Outcome::usage);
        end.outcome = Outcome::usage;
        end.message = why;
        json_whole(console)->run_finished(end);
    } else {
        console.line(Stream::err, "halvex-flash: " + why);
        console.line(Stream::err, cli_t("cli_usage_try_help"));
    }
    return exit_code_of(Outcome::usage);
}

void start_trace(const FlashOptions& options, Console& console)
{
    TraceOptions trace;
    trace.console = options.verbose ? TraceConsole::standard_error : TraceConsole::none;
    if (options.verbose) trace.console_hook = [&console](std::string_view line) { console.line(Stream::err, line); };
    trace.log_file = options.log_file;
    // The file's name is copied into the hook, which may be called after this function has
    // returned; the console is held by reference and has to outlive the tracing.
    trace.log_failed = [&console, file = options.log_file](const std::string& problem) {
        console.line(Stream::err, "halvex-flash: " + cli_t("cli_log_failed", {{"file", file}, {"error", problem}}));
    };
    start_trace_output(std::move(trace));
}

}  // namespace

int exit_code_of(Outcome outcome) { return outcome_info(outcome).exit_code; }

std::string signal_name(os::StopSignal signal)
{
    // There is no default case, so that a compiler's switch warnings can point at a signal added
    // to the enumeration; hangup leaves the switch for the return after it.
    switch (signal) {
        case os::StopSignal::interrupt:
            return "SIGINT";
        case os::StopSignal::terminate:
            return "SIGTERM";
        case os::StopSignal::hangup:
            break;
    }
    return "SIGHUP";
}

int signal_exit_status(os::StopSignal signal) { return signal_exit_code(os::signal_number(signal)); }

int flash_main(const std::vector<std::string>& arguments, const FlashIo& io)
{
    // A closed pipe or a file at its size limit must not end a transfer: the write fails instead.
    os::ignore_file_signals();
    // An unset variable gives nothing and one set to an empty value gives an empty string, so that
    // callers can tell the two apart.
    const auto environment = io.environment ? io.environment : [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // Made before the options are read, since a usage error already needs it; on the early returns
    // below, its destructor writes what is still queued.
    Console console(io.console);
    // Usage errors are worded in the locale's language, the only one known yet.
    set_current_language(language_of_environment(environment));
    const ParsedOptions parsed = parse_options(arguments, environment);
    if (!parsed.options) return usage_error(console, arguments, parsed.error);
    const FlashOptions& options = *parsed.options;
    if (options.help) {
        std::string help = help_text();
        if (help.ends_with("\n")) help.pop_back();
        console.line(Stream::out, help);
        return exit_code_of(Outcome::completed);
    }
    if (options.version) {
        console.line(Stream::out, std::string("halvex-flash ") + APP_VERSION + "\n" + APP_COPYRIGHT);
        return exit_code_of(Outcome::completed);
    }
    // From here on --language replaces the locale's choice; help and version were answered without
    // it.
    set_current_language(options.language);
    if (!options.report_files.empty()) {
        // The report gets the bare descriptors and not the console, so what is queued has to go
        // out first or the two outputs could mix.
        console.flush(std::chrono::seconds(5));
        return report_main({options.report_files, options.since, options.until, options.json, options.csv,
                            io.console.out_fd, io.console.err_fd},
                           io.signals);
    }

    start_trace(options, console);
    const auto output = options.json ? json_output(console, options.station) : human_output(console, options.station);
    int code = exit_code_of(Outcome::completed);
    if (options.list) {
        output->device_list(enumerate_hid_devices());
        RunEnd end;
        end.outcome = Outcome::listed;
        output->run_finished(end);
    } else if (!options.check_release.empty()) {
        code = check_release_run(options, *output);
    } else {
        code = run_client(options, io, console, *output);
    }
    // The order matters: with --verbose the trace's lines go into the console's queue, so the
    // trace is emptied first and the console after it. Each wait has its own limit of five
    // seconds.
    flush_trace(std::chrono::seconds(5));
    console.flush(std::chrono::seconds(5));
    return code;
}
