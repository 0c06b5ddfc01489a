// halvex-flash as the run service's client: its request made of the options, and each event of the
// service handed to every sink of a unit's life in turn (the output, the record, the journal, the
// metrics, the summary, the web board), the line's rules' events worded for them. The run's last
// words and its exit status come from the outcome table. One device or a station of forty are the
// same run to it.
#include "cli/client.h"

#include "cli/end_words.h"
#include "cli/interrupt_rule.h"
#include "cli/journal_sink.h"
#include "cli/line_words.h"
#include "cli/metrics_sink.h"
#include "cli/record_sink.h"
#include "cli/summary_sink.h"
#include "cli/to_flash.h"
#include "cli/web_board.h"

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

// Every named image's stage, none of them run.
std::vector<StageEnd> not_run(const FileList& files)
{
    // An end keeps its row number, not its place in the list: if row 1 is empty, row 2 follows row
    // 0 directly.
    std::vector<StageEnd> ends;
    for (int row = 0; row < ROW_COUNT; ++row)
        if (!files[row].empty()) ends.push_back({row, files[row]});
    return ends;
}

// Carries one run from the options to the exit status. `run` settles what to flash, builds the
// sinks and stays in `run_service`, which calls back into this object; the callbacks complete each
// event and pass it on through `each`. What they leave behind, such as `single_stages` and
// `line_stop`, is read again when `ended` and `finish` make the last words.
class Client : public ServiceClient {
public:
    // The four arguments are kept by reference and must outlive the client. `files` starts as the
    // options name them, so that a run refused before they are resolved can still list its images
    // as not run.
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
        // Checked before any image is looked at; at this point there are no sinks, only `output`.
        if (!options.record_file.empty())
            if (const auto refused = RecordSink::refused(options.record_file))
                return finish(Outcome::usage, std::nullopt, *refused);
        auto chosen = what_to_flash(options, output);
        if (const auto* refused = std::get_if<FlashRefusal>(&chosen))
            return finish(refused->outcome, refused->word, refused->message);
        auto& flashed = std::get<ToFlash>(chosen);
        // From here on `finish` lists the files really chosen, which may come from a release
        // rather than from the options.
        files = flashed.files;
        images = std::move(flashed.images);
        release_flashed = flashed.release;
        output.images(images.facts);
        // The board has to exist before `take_sinks`, which adds its sink only if it finds one.
        if (!options.board.empty())
            if (const auto refused = start_board()) return finish(Outcome::usage, std::nullopt, *refused);
        take_sinks();
        // A signal already in the inbox ends the run here, before the service is started and any
        // device is flashed.
        if (io.signals)
            for (const auto& message : io.signals->take(0))
                if (message.kind == ServiceInbox::Message::Kind::signal) return stopped_before(message.signal);

        ServiceRequest request;
        // `continuous` is tested first, so it decides the mode even when `station` is set as well.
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
        // The service takes an inbox by reference, so a caller without signals gets an empty one,
        // which lives until the service has returned.
        ServiceInbox no_signals;
        const ServiceEnd end = run_service(request, *this, io.signals ? *io.signals : no_signals);
        // The rules' stop was announced as `stopping` while units were still running; this second
        // event closes it, with the same reason and a new time. A line already told as `stopped`
        // is not announced twice.
        if (end.outcome == Outcome::line_stopped && line_stop && line_stop->state == LineState::stopping) {
            line_stop->state = LineState::stopped;  // its last units have finished
            line_stop->at = std::chrono::system_clock::now();
            each([&](UnitSink& sink) { sink.line_event(*line_stop); });
        }
        // Done before `ended`, which reads how many entries the journal lost. An abandoned run
        // skips it, so that the user does not wait up to two seconds more.
        if (journal && end.outcome != Outcome::abandoned) journal->finish(JOURNAL_LAST_WAIT);
        const int code = ended(end);
        // An abandoned run never gets here: it leaves the process inside `ended`.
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
        // A unit without a device is not announced to the sinks.
        if (device) each([&](UnitSink& sink) { sink.unit_started(unit, *device); });
    }
    void status(UnitId unit, const Status& status) override
    {
        // Worded once, so that every sink is given the same text.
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
        // A copy, because the service's end is const and knows neither the station's name nor the
        // release; those are filled in before any sink sees it.
        UnitEnd end = told;
        end.record.station = station_name;
        end.record.release = release_flashed;
        // Asked before the sinks are told: the record sink is one of them, and the end it receives
        // must already carry this count.
        if (record) end.record.records_lost_before = record->lost_since_last_line();
        each([&](UnitSink& sink) { sink.unit_finished(unit, end); });
        // Kept for the run's last words, which list stages for a single unit only; a station is
        // summed up instead.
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
        // One change can give several events, and each goes to all sinks before the next. Only a
        // state event caused by failures in a row is kept in `line_stop`; a line that stops for
        // another reason leaves it empty.
        for (const LineEvent& event : line_events_of(change, running)) {
            each([&](UnitSink& sink) { sink.line_event(event); });
            if (event.kind == LineEvent::Kind::state && change.kind == LineChange::Kind::failures_in_a_row)
                line_stop = event;
        }
    }
    // Decides what a stop signal does by what is running. With no unit running it ends the run at
    // once; otherwise the first signal only warns or stops new units, and a second one soon enough
    // after it abandons the work.
    StopAction stop_requested(os::StopSignal signal, int running) override
    {
        const std::string name = signal_name(signal);
        if (running == 0) return StopAction::abandon;  // nothing is being flashed: the run ends here
        // The rule judges a signal by the one before it, so it has to hear of each one that comes
        // while units run. It is not told of a signal that finds nothing running.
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
        // `signal_stop` is set by the first signal that gets this far, so three signals too far
        // apart to abandon the run give three warnings but one line event. A line its rules have
        // already stopped is not announced again.
        if (options.station && !line_stop && !std::exchange(signal_stop, true)) {
            const LineEvent stopping = signal_stopping(name);  // no new units, whoever looks at the line
            each([&](UnitSink& sink) { sink.line_event(stopping); });
        }
        return options.continuous ? StopAction::stop_taking_units : StopAction::warn;
    }
    void sleep_lock_refused(const std::error_code& why) override
    {
        debug_print("The machine may sleep during the update: no sleep inhibitor:", why.message());
    }

private:
    // Calls the sinks one after another in the order `take_sinks` added them, on the caller's
    // thread: a sink that blocks holds up those behind it and the service's callback.
    template <typename Call>
    void each(const Call& call)
    {
        for (UnitSink* sink : sinks) call(*sink);
    }

    // The output first, so that a unit's words come before anything said of its record.
    void take_sinks()
    {
        // Captures this client, so the sinks that keep it must not outlive it; they are its own
        // members.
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
            // Zero or less in `io` means the default: 0 gives a queue of 1000 entries, 5 gives one
            // of 5.
            const std::size_t entries = io.journal_queue_entries > 0 ? io.journal_queue_entries : JOURNAL_QUEUE_ENTRIES;
            // `metrics` is looked at when a loss is reported, so a run without a metrics file
            // needs no other callback. It is declared before `journal` and therefore destroyed
            // after it, so it is still there if the journal reports a loss while closing.
            journal = std::make_unique<JournalSink>(io.journal_socket, entries, images.facts, release_flashed,
                                                    station_name, notice, [this](long long lost) {
                                                        if (metrics) metrics->journal_entries_lost(lost);
                                                    });
            sinks.push_back(journal.get());
        }
        sinks.push_back(&summary);
        if (board) sinks.push_back(&board->sink());
        // Last in the list: when the watcher hears of an event, all the other sinks have been
        // told. It belongs to the caller.
        if (io.watcher) sinks.push_back(io.watcher);
    }

    // The web board, serving before anything is flashed; why not, in the run's language, when its
    // address cannot be bound.
    std::optional<std::string> start_board()
    {
        std::string why;
        board = start_web_board(options, station_name, images.facts, release_flashed, why);
        if (!board) return why;
        // The address is asked of the running board, not taken from the options.
        const std::string address = board_address_text(board->address());
        debug_print("The web board serves on", address);
        output.board_serving(address, "http://" + address + "/");
        return std::nullopt;
    }

    int stopped_before(os::StopSignal signal)
    {
        // Serves both a signal found before the service starts and a service that ended as
        // interrupted. The name goes into the words, the signal itself into the exit status.
        const std::string name = signal_name(signal);
        debug_print("Stopped by", name, "before the update began");
        return finish(Outcome::interrupted, name, cli_t("cli_interrupted_before", {{"signal", name}}), {}, signal);
    }

    // The run's end, said by the output; its exit status.
    int finish(Outcome outcome, std::optional<std::string> reason, std::string message,
               const std::vector<StageEnd>& stages = {}, std::optional<os::StopSignal> signal = std::nullopt)
    {
        // Also called before `take_sinks` has run, when there is no record or journal yet; their
        // losses then count as 0.
        RunEnd end;
        end.outcome = outcome;
        end.records_lost = record ? record->lost() : 0;
        end.journal_entries_lost = journal ? journal->lost() : 0;
        // Lost records go into the choice of the status, so it can differ from the outcome's own
        // code.
        end.exit_code =
            exit_status({outcome, end.records_lost, signal ? std::optional(os::signal_number(*signal)) : std::nullopt});
        end.reason = std::move(reason);
        end.message = std::move(message);
        // A usage error lists no stages. Any other outcome without stages of its own lists each
        // chosen image as not run, so the report still names them.
        end.stages = outcome == Outcome::usage ? std::vector<StageEnd>{} : stages.empty() ? not_run(files) : stages;
        // For these outcomes a station reports its summary in place of stages, which would
        // describe one unit out of many. A station that is refused or interrupted before it began
        // keeps the list.
        if (options.station &&
            (outcome == Outcome::completed || outcome == Outcome::failed || outcome == Outcome::no_device ||
             outcome == Outcome::abandoned || outcome == Outcome::batch_complete || outcome == Outcome::line_stopped)) {
            end.stages.clear();
            end.station = summary_now();
        }
        // Tests the status chosen above, not the outcome: if another code took precedence, the
        // message stays as it was and the loss shows only in `records_lost`.
        if (end.exit_code == exit_code_of(Outcome::records_lost)) {
            const std::string lost =
                cli_t(outcome_info(Outcome::records_lost).cli_key,
                      {{"count", end.records_lost}, {"file", printable_text(options.record_file)}});
            // An empty message becomes the loss alone; "A" becomes "A; " followed by the loss.
            end.message = end.message.empty() ? lost : end.message + "; " + lost;
        }
        output.run_finished(end);
        return end.exit_code;
    }

    int ended(const ServiceEnd& end)
    {
        // The summary is written before the run's last words. Usage errors and interrupted runs
        // get none.
        if (options.station && end.outcome != Outcome::usage && end.outcome != Outcome::interrupted)
            output.station_summary(summary_now());
        if (end.outcome == Outcome::interrupted) return stopped_before(end.signal.value_or(os::StopSignal::interrupt));
        if (end.outcome == Outcome::abandoned) {
            // An abandoned end has to carry its signal, since both the words and the exit status
            // are made from it.
            const std::string name = signal_name(*end.signal);
            const int code =
                finish(Outcome::abandoned, name, cli_t("cli_abandoned", {{"signal", name}}), single_stages, end.signal);
            // `_Exit` runs no destructors and flushes nothing, so the console and the trace are
            // written out first. Both waits are limited, so a stream that takes no text cannot
            // keep the process alive.
            console.flush(std::chrono::milliseconds(1000));
            flush_trace(std::chrono::milliseconds(2000));
            std::_Exit(code);  // the units' workers are mid-transfer: they are left where they stand
        }
        if (end.outcome == Outcome::ambiguous) output.device_list(end.devices);
        // The rules' reason is empty unless failures in a row stopped the line.
        const EndWords words = end_words(end, options.station, summary.summary(), line_stop ? line_stop->why : "");
        return finish(words.outcome, words.reason, words.message, single_or_none(end));
    }

    std::vector<StageEnd> single_or_none(const ServiceEnd& end) const
    {
        // The stages the unit itself reported come first, then the service's; if both are empty,
        // `finish` falls back to the images not run.
        return single_stages.empty() ? end.stages : single_stages;
    }

    StationSummary summary_now() const
    {
        // The summary sink's figures are completed with the losses, which only the record and the
        // journal count. They are read afresh on each call, so a later summary can show more.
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
    // Pointers only: they lead to the output, to the members above and to the caller's watcher,
    // and the list owns none of them.
    std::vector<UnitSink*> sinks;
    std::vector<StageEnd> single_stages;  // the single unit's, once it has ended
    InterruptRule rule;
    std::optional<LineEvent> line_stop;  // the line's state once its rules stopped it
    bool signal_stop = false;            // a stop signal: no new units
};

}  // namespace

int run_client(const FlashOptions& options, const FlashIo& io, Console& console, Output& output)
{
    // The sinks are destroyed with the client, before the status reaches the caller. After an
    // abandoned run this function does not return.
    Client client(options, io, console, output);
    return client.run();
}
