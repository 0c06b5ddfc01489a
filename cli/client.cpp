// halvex-flash as the run service's client: its request made of the options, and each event of the
// service handed to every sink of a unit's life in turn (the output, the record, the journal, the
// metrics, the summary, the web board), the line's rules' events worded for them. The run's last
// words and its exit status come from the outcome table. One device or a station of forty are the
// same run to it.
#include "cli/client.h"

#include "cli/board/board.h"
#include "cli/board/board_facts.h"
#include "cli/images.h"
#include "cli/interrupt_rule.h"
#include "cli/journal_sink.h"
#include "cli/metrics_sink.h"
#include "cli/record_sink.h"
#include "cli/release/release.h"
#include "cli/summary_sink.h"

#include "engine/clock.h"
#include "engine/trace.h"
#include "engine/utf8_text.h"
#include "os/platform.h"
#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <chrono>
#include <cstdlib>
#include <utility>

namespace {

// The journal's entries wait for it in a queue of this many (a unit makes two); at the end it is
// given this long to take them.
constexpr std::size_t JOURNAL_QUEUE_ENTRIES = 1000;
constexpr std::chrono::milliseconds JOURNAL_LAST_WAIT{2000};

// The web board's tiles: the ports named with --port first, in their order, each with its
// --port-name; with no --port, the ports --port-name names, in theirs.
std::vector<BoardPort> board_ports(const FlashOptions& options)
{
    const auto name_of = [&](const std::string& port) {
        for (const auto& [named, name] : options.port_names)
            if (named == port) return name;
        return std::string();
    };
    std::vector<BoardPort> ports;
    for (const auto& port : options.ports) ports.push_back({port, name_of(port)});
    if (options.ports.empty())
        for (const auto& [port, name] : options.port_names) ports.push_back({port, name});
    return ports;
}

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
    Client(const FlashOptions& options, const FlashIo& io, Console& console, Output& output)
        : options(options),
          io(io),
          console(console),
          output(output),
          station_name(options.station_name.empty() ? os::host_name() : options.station_name),
          files(options.files),
          summary(options.continuous, options.record_file)
    {
    }

    int run()
    {
        if (!options.record_file.empty())
            if (const auto refused = RecordSink::refused(options.record_file))
                return finish(Outcome::usage, std::nullopt, *refused);
        if (!options.release.empty()) {
            ReleaseCheck checked = check_release(options.release, options.trusted_keys);
            if (checked.refusal.problem != ReleaseProblem::none) {
                const std::string_view word = release_problem_info(checked.refusal.problem).word;
                debug_print("Release refused before any device was touched:", options.release + ":", word);
                return finish(Outcome::bad_release, std::string(word), refusal_text(checked.refusal));
            }
            const Release& release = checked.release;
            debug_print("Release", release.version, "signed with the key", printable_text(release.key),
                        "(" + release.key_id + ")");
            output.release(release);
            files = release.files;
            images = {release.images, release.facts};
            release_flashed = release_facts(release);
        } else {
            auto read = read_images(options.files, options.pinned_sha256);
            if (const auto* refused = std::get_if<ImageRefusal>(&read))
                return finish(Outcome::bad_image, refused->word, refused->message);
            images = std::get<Images>(std::move(read));
        }
        output.images(images.facts);
        if (!options.board.empty())
            if (const auto refused = start_board()) return finish(Outcome::usage, std::nullopt, *refused);
        take_sinks();
        if (io.signals)
            for (const auto& message : io.signals->take(0))
                if (message.kind == ServiceInbox::Message::Kind::signal) return stopped_before(message.signal);

        ServiceRequest request;
        request.mode = options.continuous ? ServiceMode::continuous
                       : options.station  ? ServiceMode::station
                                          : ServiceMode::one;
        request.files = files;
        request.images = images.bytes;
        request.facts = images.facts;
        request.ports = options.ports;
        request.serial = options.serial;
        request.wait_seconds = options.wait_seconds;
        request.reboot_timeout_seconds = options.reboot_timeout_seconds;
        request.retries = options.retries;
        request.rules = {options.batch, options.stop_after_failures, options.set_aside_after};
        request.watch_devices = io.watch_devices;
        ServiceInbox no_signals;
        const ServiceEnd end = run_service(request, *this, io.signals ? *io.signals : no_signals);
        if (end.outcome == Outcome::line_stopped && line_stop && line_stop->state == LineState::stopping) {
            line_stop->state = LineState::stopped;  // its last units have finished
            line_stop->at = std::chrono::system_clock::now();
            each([&](UnitSink& sink) { sink.line_event(*line_stop); });
        }
        if (journal && end.outcome != Outcome::abandoned) journal->finish(JOURNAL_LAST_WAIT);
        const int code = ended(end);
        if (board) board->stop();  // its viewers are told the station is gone
        return code;
    }

    // -- What the service tells -----------------------------------------------------------------

    void waiting_for_device(double seconds) override { output.waiting_for_device(seconds); }
    void waiting_for_units() override { output.notice(cli_t("cli_station_waiting")); }
    void serial_shared(const std::string& serial, const std::vector<HidDeviceRecord>& devices,
                       const HidDeviceRecord& chosen) override
    {
        output.notice(cli_t("cli_serial_shared",
                            {{"serial", serial}, {"ports", place_names(devices)}, {"port", place_name(chosen)}}));
    }
    void unit_started(UnitId unit, const std::optional<HidDeviceRecord>& device) override
    {
        if (device) each([&](UnitSink& sink) { sink.unit_started(unit, *device); });
    }
    void status(UnitId unit, const Status& status) override
    {
        const std::string text = status_text(status);
        each([&](UnitSink& sink) { sink.status(unit, status, text); });
        if (io.on_status) io.on_status(status);
    }
    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes) override
    {
        each([&](UnitSink& sink) { sink.stage_started(unit, stage, bytes); });
    }
    void progress(UnitId unit, const Progress& progress) override
    {
        each([&](UnitSink& sink) { sink.progress(unit, progress); });
    }
    void stage_finished(UnitId unit, const StageInfo& stage, const StageResult& result) override
    {
        each([&](UnitSink& sink) { sink.stage_finished(unit, stage, result); });
    }
    void stage_retried(UnitId unit, const StageInfo& next, const StageResult& failed) override
    {
        each([&](UnitSink& sink) { sink.stage_retried(unit, next, failed); });
    }
    void stage_not_retried(UnitId unit, const StageInfo& stage, const StageResult& failed) override
    {
        each([&](UnitSink& sink) { sink.stage_not_retried(unit, stage, failed); });
    }
    void unit_finished(UnitId unit, const UnitEnd& told) override
    {
        UnitEnd end = told;
        end.record.station = station_name;
        end.record.release = release_flashed;
        if (record) end.record.records_lost_before = record->lost_since_last_line();
        each([&](UnitSink& sink) { sink.unit_finished(unit, end); });
        if (!options.station) single_stages = end.record.stages;
    }
    void unit_not_told_apart(const HidDeviceRecord& device) override
    {
        LineEvent event;
        event.kind = LineEvent::Kind::not_told_apart;
        event.port = place_name(device);
        event.at = std::chrono::system_clock::now();
        each([&](UnitSink& sink) { sink.line_event(event); });
    }
    void line_changed(const LineChange& change, int running) override
    {
        LineEvent decided;
        decided.at = std::chrono::system_clock::now();
        decided.count = change.count;
        LineEvent state = decided;  // the line's state that follows a rule's decision
        state.kind = LineEvent::Kind::state;
        switch (change.kind) {
            case LineChange::Kind::port_set_aside:
                decided.kind = LineEvent::Kind::port_set_aside;
                decided.port = change.port;
                decided.reason = LineReason::port_failures;
                decided.why = cli_t("cli_port_set_aside_why", {{"count", change.count}});
                each([&](UnitSink& sink) { sink.line_event(decided); });
                return;
            case LineChange::Kind::failures_in_a_row:
                decided.kind = LineEvent::Kind::line_stop;
                decided.reason = LineReason::failures_in_a_row;
                decided.why = cli_t("cli_line_stopped_why", {{"count", change.count}});
                state.state = running > 0 ? LineState::stopping : LineState::stopped;
                break;
            case LineChange::Kind::batch_complete:
                decided.kind = LineEvent::Kind::batch_complete;
                decided.reason = LineReason::batch_complete;
                decided.why = cli_t("cli_batch_complete");
                state.state = LineState::stopped;
                break;
        }
        state.reason = decided.reason;
        state.why = decided.why;
        each([&](UnitSink& sink) { sink.line_event(decided); });
        each([&](UnitSink& sink) { sink.line_event(state); });
        if (change.kind == LineChange::Kind::failures_in_a_row) line_stop = state;
    }
    StopAction stop_requested(os::StopSignal signal, int running) override
    {
        const std::string name = signal_name(signal);
        if (running == 0) return StopAction::abandon;  // nothing is being flashed: the run ends here
        if (rule.on_signal(real_seconds()) == InterruptAction::abandon) {
            debug_print("Update abandoned by", name,
                        "- the devices being flashed may be left without working firmware");
            return StopAction::abandon;
        }
        if (options.continuous)
            debug_print("Received", name, "- no new units; those being flashed finish");
        else
            debug_print("Received", name, "during the update; it goes on (a second within", SECOND_INTERRUPT_SECONDS,
                        "s abandons it)");
        output.interrupt_warning(name);
        if (options.station && !line_stop && !signal_stop) {
            // The line takes no new units while the running ones finish, whoever looks at it.
            LineEvent stopping;
            stopping.state = LineState::stopping;
            stopping.why = cli_t("cli_line_signal_stopping", {{"signal", name}});
            stopping.at = std::chrono::system_clock::now();
            each([&](UnitSink& sink) { sink.line_event(stopping); });
            signal_stop = true;
        }
        return options.continuous ? StopAction::stop_taking_units : StopAction::warn;
    }
    void sleep_lock_refused(const std::error_code& why) override
    {
        debug_print("The machine may sleep during the update: no sleep inhibitor:", why.message());
    }

private:
    template <typename Call>
    void each(const Call& call)
    {
        for (UnitSink* sink : sinks) call(*sink);
    }

    // The output first, so that a unit's words come before anything said of its record.
    void take_sinks()
    {
        const auto notice = [this](const std::string& text) { output.notice(text); };
        sinks.push_back(&output);
        if (!options.record_file.empty()) {
            record = std::make_unique<RecordSink>(options.record_file, station_name, notice);
            sinks.push_back(record.get());
        }
        if (!options.metrics_file.empty()) {
            metrics = std::make_unique<MetricsSink>(options.metrics_file, station_name, release_flashed, options.batch,
                                                    notice);
            sinks.push_back(metrics.get());
        }
        if (options.journal) {
            const std::size_t entries = io.journal_queue_entries > 0 ? io.journal_queue_entries : JOURNAL_QUEUE_ENTRIES;
            journal = std::make_unique<JournalSink>(io.journal_socket, entries, images.facts, release_flashed,
                                                    station_name, notice, [this](long long lost) {
                                                        if (metrics) metrics->journal_entries_lost(lost);
                                                    });
            sinks.push_back(journal.get());
        }
        sinks.push_back(&summary);
        if (board) sinks.push_back(&board->sink());
        if (io.watcher) sinks.push_back(io.watcher);
    }

    // The web board, serving before anything is flashed; why not, in the run's language, when its
    // address cannot be bound.
    std::optional<std::string> start_board()
    {
        BoardFacts facts = station_board_facts(station_name, current_language(), {}, images.facts, release_flashed);
        facts.ports = board_ports(options);
        facts.batch_size = options.batch;
        board = std::make_unique<Board>(std::move(facts));
        std::string why;
        if (!board->start(*parse_board_address(options.board), why)) {
            board.reset();
            return why;
        }
        const std::string address = board_address_text(board->address());
        debug_print("The web board serves on", address);
        output.board_serving(address, "http://" + address + "/");
        return std::nullopt;
    }

    int stopped_before(os::StopSignal signal)
    {
        const std::string name = signal_name(signal);
        debug_print("Stopped by", name, "before the update began");
        return finish(Outcome::interrupted, name, cli_t("cli_interrupted_before", {{"signal", name}}), {}, signal);
    }

    // The run's end, said by the output; its exit status.
    int finish(Outcome outcome, std::optional<std::string> reason, std::string message,
               const std::vector<StageEnd>& stages = {}, std::optional<os::StopSignal> signal = std::nullopt)
    {
        RunEnd end;
        end.outcome = outcome;
        end.records_lost = record ? record->lost() : 0;
        end.journal_entries_lost = journal ? journal->lost() : 0;
        end.exit_code =
            exit_status({outcome, end.records_lost, signal ? std::optional(os::signal_number(*signal)) : std::nullopt});
        end.reason = std::move(reason);
        end.message = std::move(message);
        end.stages = outcome == Outcome::usage ? std::vector<StageEnd>{} : stages.empty() ? not_run(files) : stages;
        if (options.station &&
            (outcome == Outcome::completed || outcome == Outcome::failed || outcome == Outcome::no_device ||
             outcome == Outcome::abandoned || outcome == Outcome::batch_complete || outcome == Outcome::line_stopped)) {
            end.stages.clear();
            end.station = summary_now();
        }
        if (end.exit_code == exit_code_of(Outcome::records_lost)) {
            const std::string lost =
                cli_t(outcome_info(Outcome::records_lost).cli_key,
                      {{"count", end.records_lost}, {"file", printable_text(options.record_file)}});
            end.message = end.message.empty() ? lost : end.message + "; " + lost;
        }
        output.run_finished(end);
        return end.exit_code;
    }

    int ended(const ServiceEnd& end)
    {
        if (options.station && end.outcome != Outcome::usage && end.outcome != Outcome::interrupted)
            output.station_summary(summary_now());
        const std::string word(outcome_word(end.outcome));
        switch (end.outcome) {
            case Outcome::interrupted:
                return stopped_before(end.signal.value_or(os::StopSignal::interrupt));
            case Outcome::abandoned: {
                const std::string name = signal_name(*end.signal);
                const int code = finish(Outcome::abandoned, name, cli_t("cli_abandoned", {{"signal", name}}),
                                        single_stages, end.signal);
                console.flush(std::chrono::milliseconds(1000));
                flush_trace(std::chrono::milliseconds(2000));
                std::_Exit(code);  // the units' workers are mid-transfer: they are left where they stand
            }
            case Outcome::ambiguous:
                output.device_list(end.devices);
                return finish(Outcome::ambiguous, word,
                              cli_t("cli_several_devices", {{"count", static_cast<long long>(end.devices.size())},
                                                            {"ports", place_names(end.devices)}}));
            case Outcome::usage:
                return finish(Outcome::usage, std::nullopt, cli_t("cli_no_hot_plug", {{"error", end.error.message()}}));
            case Outcome::in_use:
                if (!end.holder.empty() || !end.port.empty())
                    return finish(Outcome::in_use, word,
                                  cli_t("cli_device_busy", {{"port", end.port}, {"holder", end.holder}}));
                break;
            case Outcome::completed:
                return finish(Outcome::completed, std::nullopt, "", single_or_none(end));
            case Outcome::batch_complete: {
                const StationSummary now = summary.summary();
                return finish(Outcome::batch_complete, std::nullopt,
                              cli_t("cli_batch_complete_end",
                                    {{"passed", now.completed}, {"failed", now.count - now.completed}}));
            }
            case Outcome::line_stopped:
                return finish(Outcome::line_stopped, std::string(line_reason_word(LineReason::failures_in_a_row)),
                              cli_t("cli_line_stopped_end", {{"why", line_stop ? line_stop->why : std::string()}}));
            default:
                break;
        }
        if (options.station) {
            if (end.outcome == Outcome::no_device)
                return finish(Outcome::no_device, word, cli_t(outcome_info(Outcome::no_device).cli_key));
            const StationSummary now = summary.summary();
            return finish(Outcome::failed, std::nullopt,
                          cli_t("cli_station_failed", {{"failed", now.count - now.completed}, {"count", now.count}}));
        }
        const std::string message =
            end.failure ? failure_message(*end.failure) : cli_t(outcome_info(end.outcome).cli_key);
        return finish(end.outcome, word, message, single_or_none(end));
    }

    std::vector<StageEnd> single_or_none(const ServiceEnd& end) const
    {
        return single_stages.empty() ? end.stages : single_stages;
    }

    StationSummary summary_now() const
    {
        StationSummary now = summary.summary();
        now.records_lost = record ? record->lost() : 0;
        now.journal_entries_lost = journal ? journal->lost() : 0;
        return now;
    }

    const FlashOptions& options;
    const FlashIo& io;
    Console& console;
    Output& output;
    std::string station_name;
    FileList files;  // by row: the images named, or the release's
    Images images;
    std::optional<ReleaseFacts> release_flashed;
    std::unique_ptr<RecordSink> record;
    std::unique_ptr<MetricsSink> metrics;
    std::unique_ptr<JournalSink> journal;
    SummarySink summary;
    std::unique_ptr<Board> board;  // outlives the run: its viewers are told of its end
    std::vector<UnitSink*> sinks;
    std::vector<StageEnd> single_stages;  // the single unit's, once it has ended
    InterruptRule rule;
    std::optional<LineEvent> line_stop;  // the line's state once its rules stopped it
    bool signal_stop = false;            // a stop signal: no new units
};

}  // namespace

int run_client(const FlashOptions& options, const FlashIo& io, Console& console, Output& output)
{
    Client client(options, io, console, output);
    return client.run();
}
