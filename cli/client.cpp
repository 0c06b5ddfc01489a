// halvex-flash as the run service's client: the options make its request, its events reach the
// reporters, the records and the journal, and the outcome table gives the last words and the exit
// status. One device or a station of forty are the same run to it.
#include "cli/flash.h"

#include "cli/interrupt_rule.h"
#include "cli/journal.h"
#include "cli/journal_queue.h"
#include "cli/metrics.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/report/report_main.h"

#include "engine/image_file.h"
#include "engine/sha256.h"
#include "engine/trace.h"
#include "engine/update_run.h"
#include "engine/utf8_text.h"
#include "os/platform.h"
#include "outcomes/outcome_table.h"
#include "texts/app_info.h"
#include "texts/texts.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace {

// What the login manager is told keeps the machine awake.
constexpr const char* SLEEP_REASON = "Updating the firmware of a Halvex device";

// The journal's entries wait for it in a queue of this many (a unit makes two); at the end it is
// given this long to take them.
constexpr std::size_t JOURNAL_QUEUE_ENTRIES = 1000;
constexpr std::chrono::milliseconds JOURNAL_LAST_WAIT{2000};

// Every named image's stage, none of them run.
std::vector<StageEnd> not_run(const FileList& files)
{
    std::vector<StageEnd> ends;
    for (int row = 0; row < ROW_COUNT; ++row)
        if (!files[row].empty()) ends.push_back({row, files[row]});
    return ends;
}

class Client : public ServiceClient {
public:
    Client(const FlashOptions& options, const FlashIo& io, Console& console, Reporter& report)
        : options(options),
          io(io),
          console(console),
          report(report),
          station_name(options.station_name.empty() ? os::host_name() : options.station_name)
    {
        if (options.station && !options.json) board = std::make_unique<StationBoard>(console);
        summary.tallied = options.continuous;
        summary.record_file = options.record_file;
    }

    int run()
    {
        // The record is appended to a regular file alone: a FIFO or a device would hold the
        // station up or take the lines nowhere.
        if (!options.record_file.empty()) {
            std::error_code ignored;
            const auto record = std::filesystem::status(os::path_from_utf8(options.record_file), ignored);
            if (std::filesystem::exists(record) && !std::filesystem::is_regular_file(record))
                return finish(Outcome::usage, std::nullopt,
                              cli_t("cli_record_not_regular", {{"file", printable_text(options.record_file)}}));
        }
        if (const auto refused = read_images()) return *refused;
        if (!options.metrics_file.empty()) {
            metrics = std::make_unique<StationMetrics>(station_name, std::chrono::system_clock::now());
            keep_metrics();
        }
        if (io.signals)
            for (const auto& message : io.signals->take(0))
                if (message.kind == ServiceInbox::Message::Kind::signal) return stopped_before(message.signal);

        ServiceRequest request;
        request.mode = options.continuous ? ServiceMode::continuous
                       : options.station  ? ServiceMode::station
                                          : ServiceMode::one;
        request.files = options.files;
        request.images = images;
        request.facts = facts;
        request.ports = options.ports;
        request.serial = options.serial;
        request.wait_seconds = options.wait_seconds;
        request.reboot_timeout_seconds = options.reboot_timeout_seconds;
        request.retries = options.retries;
        request.sleep_reason = SLEEP_REASON;
        request.watch_devices = io.watch_devices;
        if (options.journal) start_journal();
        ServiceInbox no_signals;
        const ServiceEnd end = run_service(request, *this, io.signals ? *io.signals : no_signals);
        if (journal_queue && end.outcome != Outcome::abandoned) finish_journal();
        return ended(end);
    }

    // -- What the service tells -----------------------------------------------------------------

    void waiting_for_device(double seconds) override { report.waiting_for_device(seconds); }

    void waiting_for_units() override { report.notice(cli_t("cli_station_waiting")); }

    void serial_shared(const std::string& serial, const std::vector<HidDeviceRecord>& devices,
                       const HidDeviceRecord& chosen) override
    {
        report.notice(cli_t("cli_serial_shared",
                            {{"serial", serial}, {"ports", place_names(devices)}, {"port", place_name(chosen)}}));
    }

    void unit_started(UnitId unit, const std::optional<HidDeviceRecord>& device) override
    {
        if (!device) return;
        if (metrics) {
            metrics->unit_started();
            keep_metrics();
        }
        if (!options.station) report.device_chosen(*device);  // from here on its events name it
        if (options.station) {
            std::lock_guard hold(lanes_mutex);
            lanes[unit] =
                board ? human_reporter(board->lane(place_name(*device))) : json_device_reporter(console, *device);
        }
        if (options.journal)
            journal(journal_start_fields(*device, facts, station_name, journal_unit_key(run_token, unit)));
    }

    void status(UnitId unit, const Status& status) override
    {
        reporter(unit).status(status, status_text(status));
        if (io.on_status) io.on_status(status);
    }

    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes) override
    {
        reporter(unit).stage_started(stage, bytes);
    }

    void progress(UnitId unit, const Progress& progress) override { reporter(unit).progress(progress); }

    void stage_finished(UnitId unit, const StageInfo& stage, const StageResult& result) override
    {
        reporter(unit).stage_finished(stage, result);
    }

    void stage_retried(UnitId unit, const StageInfo& next, const StageResult& failed) override
    {
        reporter(unit).stage_retried(next, failed);
    }

    void stage_not_retried(UnitId unit, const StageInfo& stage, const StageResult&) override
    {
        reporter(unit).notice(cli_t("cli_not_retried_no_serial", {{"current", stage.stage}, {"total", stage.stages}}));
    }

    void unit_finished(UnitId unit, const UnitEnd& told) override
    {
        UnitEnd end = told;
        end.record.station = station_name;
        end.record.records_lost_before = lost_since_last_line;
        Reporter& into = reporter(unit);
        if (options.station && end.failure) {
            // A lane says why its unit failed; the unit's whole run says it at its end.
            if (end.failure->outcome == Outcome::in_use)
                into.notice(cli_t("cli_device_busy", {{"port", end.record.port}, {"holder", end.failure->detail}}));
            else
                into.notice(failure_message(*end.failure));
        }
        into.unit_finished(end.record);
        if (options.journal) journal(journal_fields(end.record, station_name, journal_unit_key(run_token, unit)));
        keep_record(end.record);
        if (metrics) {
            metrics->unit_finished(end.record);
            keep_metrics();
        }
        summary.add(end.record);
        if (!options.station) single_stages = end.record.stages;
        // The unit's worker has told its last; an abandoned one may still be sending, and ends
        // with the process.
        if (options.station && end.record.outcome != Outcome::abandoned) {
            std::lock_guard hold(lanes_mutex);
            lanes.erase(unit);
        }
    }

    void unit_not_told_apart(const HidDeviceRecord& device) override
    {
        summary.not_told_apart++;
        report.notice(cli_t("cli_not_told_apart", {{"port", place_name(device)}}));
    }

    StopAction stop_requested(os::StopSignal signal, int running) override
    {
        const std::string name = signal_name(signal);
        if (running == 0) return StopAction::abandon;  // nothing is being flashed: the run ends here
        if (rule.on_signal(steady_now()) == InterruptAction::abandon) {
            debug_print("Update abandoned by", name,
                        "- the devices being flashed may be left without working firmware");
            return StopAction::abandon;
        }
        if (options.continuous)
            debug_print("Received", name, "- no new units; those being flashed finish");
        else
            debug_print("Received", name, "during the update; it goes on (a second within", SECOND_INTERRUPT_SECONDS,
                        "s abandons it)");
        report.interrupt_warning(name);
        return options.continuous ? StopAction::stop_taking_units : StopAction::warn;
    }

    void sleep_lock_refused(const std::error_code& why) override
    {
        debug_print("The machine may sleep during the update: no sleep inhibitor:", why.message());
    }

private:
    static double steady_now()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    Reporter& reporter(UnitId unit)
    {
        if (!options.station) return report;
        std::lock_guard hold(lanes_mutex);
        return *lanes.at(unit);
    }

    // Every named image read whole, checked and hashed before any device is touched; exactly
    // these bytes are flashed. The exit status on a problem, else nothing.
    std::optional<int> read_images()
    {
        for (int row = 0; row < ROW_COUNT; ++row) {
            const std::string& path = options.files[row];
            if (path.empty()) continue;
            auto bytes = std::make_shared<std::vector<std::uint8_t>>();
            std::error_code error;
            ImageProblem problem = read_image_file_steady(path, *bytes, error);
            if (problem == ImageProblem::none && bytes->empty()) problem = ImageProblem::empty;
            std::string sha256;
            if (problem == ImageProblem::none) {
                sha256 = sha256_hex(*bytes);
                if (!options.pinned_sha256[row].empty() && sha256 != options.pinned_sha256[row])
                    problem = ImageProblem::not_pinned;
            }
            if (problem != ImageProblem::none) {
                const ImageProblemInfo& refusal = image_problem_info(problem);
                debug_print("Image refused before any device was touched:", path + ":", refusal.word);
                return finish(Outcome::bad_image, std::string(refusal.word),
                              cli_t(refusal.cli_key, {{"file", path},
                                                      {"error", error.message()},
                                                      {"limit", MAX_IMAGE_BYTES >> 20},
                                                      {"sha256", sha256},
                                                      {"pinned", options.pinned_sha256[row]}}));
            }
            facts.push_back({row, path, bytes->size(), sha256});
            images[row] = std::move(bytes);
        }
        report.images(facts);
        return std::nullopt;
    }

    int stopped_before(os::StopSignal signal)
    {
        const std::string name = signal_name(signal);
        debug_print("Stopped by", name, "before the update began");
        return finish(Outcome::interrupted, name, cli_t("cli_interrupted_before", {{"signal", name}}), {},
                      signal_exit_status(signal));
    }

    // The run's end, said by the reporter; its exit status.
    int finish(Outcome outcome, std::optional<std::string> reason, std::string message,
               const std::vector<StageEnd>& stages = {}, std::optional<int> exit_code = std::nullopt)
    {
        RunEnd end;
        end.outcome = outcome;
        end.exit_code = exit_code ? *exit_code : exit_code_of(outcome);
        end.reason = std::move(reason);
        end.message = std::move(message);
        end.stages = outcome == Outcome::usage ? std::vector<StageEnd>{}
                     : stages.empty()          ? not_run(options.files)
                                               : stages;
        if (options.station && (outcome == Outcome::completed || outcome == Outcome::failed ||
                                outcome == Outcome::no_device || outcome == Outcome::abandoned)) {
            end.stages.clear();
            end.station = summary;
        }
        // A station's outcome is a unit's: 1 for any failure.
        if (options.station && outcome == Outcome::failed) end.exit_code = exit_code_of(Outcome::failed);
        if (records_lost > 0 && outcome != Outcome::usage && outcome != Outcome::bad_image &&
            outcome != Outcome::interrupted && outcome != Outcome::abandoned && outcome != Outcome::ambiguous) {
            end.exit_code = exit_code_of(Outcome::records_lost);
            const std::string lost = cli_t(outcome_info(Outcome::records_lost).cli_key,
                                           {{"count", records_lost}, {"file", printable_text(options.record_file)}});
            end.message = end.message.empty() ? lost : end.message + "; " + lost;
        }
        end.records_lost = records_lost;
        end.journal_entries_lost = journal_lost();
        report.run_finished(end);
        return end.exit_code;
    }

    int ended(const ServiceEnd& end)
    {
        const auto stop_name = [&] { return end.signal ? signal_name(*end.signal) : std::string("SIGINT"); };
        if (options.station && end.outcome != Outcome::usage && end.outcome != Outcome::interrupted)
            report.station_summary(summary_now());
        switch (end.outcome) {
            case Outcome::interrupted:
                return stopped_before(end.signal.value_or(os::StopSignal::interrupt));
            case Outcome::abandoned: {
                const std::string name = stop_name();
                const int code = finish(Outcome::abandoned, name, cli_t("cli_abandoned", {{"signal", name}}),
                                        single_stages, signal_exit_status(*end.signal));
                console.flush(std::chrono::milliseconds(1000));
                flush_trace(std::chrono::milliseconds(2000));
                std::_Exit(code);  // the units' workers are mid-transfer: they are left where they stand
            }
            case Outcome::ambiguous:
                report.device_list(end.devices);
                return finish(Outcome::ambiguous, std::string(outcome_word(Outcome::ambiguous)),
                              cli_t("cli_several_devices", {{"count", static_cast<long long>(end.devices.size())},
                                                            {"ports", place_names(end.devices)}}));
            case Outcome::usage:
                return finish(Outcome::usage, std::nullopt, cli_t("cli_no_hot_plug", {{"error", end.error.message()}}));
            case Outcome::in_use:
                if (!end.holder.empty() || !end.port.empty())
                    return finish(Outcome::in_use, std::string(outcome_word(Outcome::in_use)),
                                  cli_t("cli_device_busy", {{"port", end.port}, {"holder", end.holder}}));
                break;
            case Outcome::completed:
                return finish(Outcome::completed, std::nullopt, "", single_or_none(end));
            default:
                break;
        }
        if (options.station) {
            if (end.outcome == Outcome::no_device)
                return finish(Outcome::no_device, std::string(outcome_word(Outcome::no_device)),
                              cli_t(outcome_info(Outcome::no_device).cli_key));
            return finish(
                Outcome::failed, std::nullopt,
                cli_t("cli_station_failed", {{"failed", summary.count - summary.completed}, {"count", summary.count}}));
        }
        const std::string message =
            end.failure ? failure_message(*end.failure) : cli_t(outcome_info(end.outcome).cli_key);
        return finish(end.outcome, std::string(outcome_word(end.outcome)), message, single_or_none(end));
    }

    std::vector<StageEnd> single_or_none(const ServiceEnd& end) const
    {
        return single_stages.empty() ? end.stages : single_stages;
    }

    StationSummary summary_now() const
    {
        StationSummary now = summary;
        now.records_lost = records_lost;
        now.journal_entries_lost = journal_lost();
        return now;
    }

    // The journal's entries are sent by a thread of their own, so that a journal that does not read
    // holds up no unit. Each outage is said once; a journal that is not there is tried again at
    // the next entry.
    void start_journal()
    {
        const std::size_t entries = io.journal_queue_entries > 0 ? io.journal_queue_entries : JOURNAL_QUEUE_ENTRIES;
        journal_queue = std::make_unique<JournalQueue>(
            io.journal_socket, entries, [this](JournalTrouble trouble, const std::error_code& error) {
                report.notice(trouble == JournalTrouble::unreachable
                                  ? cli_t("cli_no_journal", {{"error", error.message()}})
                                  : cli_t("cli_journal_not_reading"));
            });
    }

    void journal(os::JournalFields fields)
    {
        if (!journal_queue->push(std::move(fields)) && metrics) metrics->journal_entries_lost(journal_queue->lost());
    }

    void finish_journal()
    {
        journal_queue->finish(JOURNAL_LAST_WAIT);
        if (metrics && journal_lost() > 0) {
            metrics->journal_entries_lost(journal_lost());
            keep_metrics();
        }
    }

    long long journal_lost() const { return journal_queue ? journal_queue->lost() : 0; }

    // Appended whole to --record: opened for each unit and closed again, so that every line is on
    // disk, whole, once its unit has ended, and a record file moved away between units is made
    // anew. A line that cannot be written is said and counted.
    void keep_record(const UnitRecord& unit)
    {
        if (options.record_file.empty()) return;
        std::error_code error;
        bool torn = false;
        if (os::append_whole_line(options.record_file, unit_record_line(unit), error, &torn)) {
            lost_since_last_line = 0;
            return;
        }
        records_lost++;
        lost_since_last_line++;
        std::string why = error.message();
        if (torn) why += "; " + cli_t("cli_record_torn");
        report.notice(cli_t("cli_record_failed", {{"file", printable_text(options.record_file)}, {"error", why}}));
    }

    // The metrics file, replaced whole; a file that cannot be written is said once, until it can be
    // again, and changes nothing else.
    void keep_metrics()
    {
        std::error_code error;
        if (write_metrics_file(options.metrics_file, *metrics, error)) {
            metrics_failing = false;
            return;
        }
        if (std::exchange(metrics_failing, true)) return;
        report.notice(
            cli_t("cli_metrics_failed", {{"file", printable_text(options.metrics_file)}, {"error", error.message()}}));
    }

    const FlashOptions& options;
    const FlashIo& io;
    Console& console;
    Reporter& report;
    std::string station_name;
    std::unique_ptr<StationBoard> board;
    std::mutex lanes_mutex;
    std::map<UnitId, std::unique_ptr<Reporter>> lanes;  // a station's reporter for each unit
    std::array<SharedImage, ROW_COUNT> images;
    std::vector<ImageFacts> facts;
    StationSummary summary;
    std::vector<StageEnd> single_stages;  // the single unit's, once it has ended
    InterruptRule rule;
    long long records_lost = 0;
    long long lost_since_last_line = 0;  // the next line that is written says so
    std::unique_ptr<JournalQueue> journal_queue;
    const std::string run_token = journal_run_token();  // the journal's keys of this run's units
    std::unique_ptr<StationMetrics> metrics;
    bool metrics_failing = false;
};

bool asks_for_json(const std::vector<std::string>& arguments)
{
    return std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
}

int usage_error(Console& console, const std::vector<std::string>& arguments, const std::string& why)
{
    if (asks_for_json(arguments)) {
        const auto report = json_reporter(console);
        RunEnd end;
        end.exit_code = exit_code_of(Outcome::usage);
        end.outcome = Outcome::usage;
        end.message = why;
        report->run_finished(end);
    } else {
        console.line(Stream::err, "halvex-flash: " + why);
        console.line(Stream::err, cli_t("cli_usage_try_help"));
    }
    return exit_code_of(Outcome::usage);
}

}  // namespace

int exit_code_of(Outcome outcome) { return outcome_info(outcome).exit_code; }

std::string signal_name(os::StopSignal signal)
{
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
    const auto environment = io.environment ? io.environment : [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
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
    set_current_language(options.language);
    if (!options.report_files.empty()) {
        console.flush(std::chrono::seconds(5));
        return report_main({options.report_files, options.since, options.until, options.json, options.csv,
                            io.console.out_fd, io.console.err_fd},
                           io.signals);
    }

    TraceOptions trace;
    trace.console = options.verbose ? TraceConsole::standard_error : TraceConsole::none;
    if (options.verbose) trace.console_hook = [&console](std::string_view line) { console.line(Stream::err, line); };
    trace.log_file = options.log_file;
    trace.log_failed = [&console, file = options.log_file](const std::string& problem) {
        console.line(Stream::err, "halvex-flash: " + cli_t("cli_log_failed", {{"file", file}, {"error", problem}}));
    };
    start_trace_output(std::move(trace));

    const auto report = options.json ? json_reporter(console) : human_reporter(console);
    int code = exit_code_of(Outcome::completed);
    if (options.list) {
        report->device_list(enumerate_hid_devices());
        RunEnd end;
        end.outcome = Outcome::listed;
        report->run_finished(end);
    } else {
        Client client(options, io, console, *report);
        code = client.run();
    }
    flush_trace(std::chrono::seconds(5));
    console.flush(std::chrono::seconds(5));
    return code;
}
