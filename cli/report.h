// What halvex-flash shows: lines for a person (a live line on a terminal, plain lines elsewhere)
// or one JSON object a line for a rig. Fed with the run's typed events; called from the run's
// thread and the main thread alike. Nothing here writes to a stream directly: every line goes
// through the Console's queue, so no terminal, pipe or file holds up a transfer.
#pragma once

#include "cli/report/times.h"
#include "cli/unit_sink.h"
#include "engine/hid_iap.h"
#include "engine/run_events.h"
#include "outcomes/outcome.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Console;
enum class Stream;
struct Release;

// A station's units at its end: each one, where the station flashed the units that were there;
// or their counts alone, where a continuous station ran for as long as a line does and kept none.
struct StationSummary {
    bool tallied = false;  // counts alone; `units` is empty
    std::vector<UnitRecord> units;
    long long count = 0;
    long long completed = 0;
    std::vector<std::pair<Outcome, long long>> failed;  // by reason, in the order first seen
    long long records_lost = 0;
    std::string record_file;
    // Units with no serial number not flashed, since nothing told them from the unit that had just
    // completed on their port.
    long long not_told_apart = 0;
    long long journal_entries_lost = 0;  // --journal: entries the journal did not take
    // Ports the line's rules set aside, in the order set aside.
    std::vector<std::string> ports_set_aside;

    void add(const UnitRecord& unit);
};

// The end of the run (or of the program, for a usage error or an interrupt).
struct RunEnd {
    int exit_code = 0;
    Outcome outcome = Outcome::completed;        // its run_word is run_end's "outcome"
    std::optional<std::string> reason;           // the failure's word, the signal's name, the image's problem
    std::string message;                         // a line for a person, in the run's language; empty for success
    std::vector<StageEnd> stages;                // one per named image, in row order
    std::optional<StationSummary> station = {};  // a station's units, in the order they ended
    long long records_lost = 0;                  // units whose --record line could not be written
    long long journal_entries_lost = 0;          // --journal: entries the journal did not take
};

// The run's own words, beside its units': the devices listed, the images taken, the wait for a
// device, the warnings, the run's end and a station's summary.
class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void device_list(const std::vector<HidDeviceRecord>& devices) = 0;
    // Something worth saying that changes nothing (a serial number two devices share, no sleep
    // inhibitor), in the run's language.
    virtual void notice(const std::string& text) = 0;
    // The signed release the images come from (--release, --check-release), before its images.
    virtual void release(const Release& release) = 0;
    virtual void images(const std::vector<ImageFacts>& images) = 0;
    virtual void waiting_for_device(double seconds) = 0;
    // The first Ctrl-C, SIGTERM or SIGHUP of a running update: `signal` is "SIGINT", "SIGTERM" or
    // "SIGHUP".
    virtual void interrupt_warning(const std::string& signal) = 0;
    virtual void run_finished(const RunEnd& end) = 0;
    // A station's end: every unit, one line each, or their counts.
    virtual void station_summary(const StationSummary& summary) = 0;
    // The web board serves at `address` ("127.0.0.1:8470"), whose page is `url`.
    virtual void board_serving(const std::string& address, const std::string& url) = 0;
    // The line's state, a port set aside, a rule's decision (not_told_apart is said as a notice).
    virtual void line_changed(const LineEvent& event) = 0;
};

// One unit's words: the whole console's for a single unit, a lane of it for each unit of a station.
class Lane {
public:
    virtual ~Lane() = default;
    // The device this lane's unit is; from here on its events name it.
    virtual void device_chosen(const HidDeviceRecord& device) = 0;
    virtual void notice(const std::string& text) = 0;
    // `text`: the status worded in the run's language.
    virtual void status(const Status& status, const std::string& text) = 0;
    virtual void stage_started(const StageInfo& stage, std::uint64_t bytes) = 0;
    // The running stage's frames acknowledged so far, and the image bytes they carried.
    virtual void progress(const Progress& progress) = 0;
    virtual void stage_finished(const StageInfo& stage, const StageResult& result) = 0;
    // The stage that failed so is tried again, as attempt `next.attempt` (--retries).
    virtual void stage_retried(const StageInfo& next, const StageResult& failed) = 0;
    virtual void unit_finished(const UnitRecord& unit) = 0;
};

// The whole console's lane, which says the run's own words too.
class WholeLane : public Reporter, public Lane {
public:
    using Lane::notice;
};

// What halvex-flash shows: the run's own words, and each unit's in its lane.
class Output : public Reporter, public UnitSink {};

// Where a human reporter writes: the whole console, or one device's lane of it in a station.
class ReportOutput {
public:
    virtual ~ReportOutput() = default;
    virtual bool live_terminal() const = 0;
    virtual int columns() const = 0;
    virtual void line(Stream stream, std::string_view text) = 0;
    virtual void live(std::string_view text) = 0;
    virtual void end_live() = 0;
    virtual void clear_live() = 0;
};

// A station's console: each device's lines prefixed with its port ("[1-1] "), and on a terminal
// one live line per device, drawn together as one block.
class StationBoard {
public:
    explicit StationBoard(Console& console);
    ~StationBoard();
    StationBoard(const StationBoard&) = delete;
    StationBoard& operator=(const StationBoard&) = delete;
    // The lane of the device on `port`, the same for each unit on that port.
    std::unique_ptr<ReportOutput> lane(const std::string& port);

    struct State;

private:
    std::shared_ptr<State> state;
};

// Text for a person: status and progress lines on standard output, warnings and errors on
// standard error. On a terminal that can take them, each stage's progress and the reboot
// countdown are one live line redrawn in place, fitted to the terminal's width; elsewhere every
// line is plain, without carriage returns or escape codes.
std::unique_ptr<WholeLane> human_whole(Console& console);
// The same, written into one lane of a station's board.
std::unique_ptr<Lane> human_lane(std::unique_ptr<ReportOutput> output);

// One JSON object a line on standard output, as docs/json-events.md describes.
std::unique_ptr<WholeLane> json_whole(Console& console);
// A station device's JSON events: every one names the device, and there is no "start" of its own.
std::unique_ptr<Lane> json_lane(Console& console, const HidDeviceRecord& device);

// The run's words to `whole`; a unit's to its lane, made by `lane_of` for each unit of a station,
// or to `whole` where `lane_of` is empty (a single unit).
using LaneOf = std::function<std::unique_ptr<Lane>(const HidDeviceRecord& device)>;
std::unique_ptr<Output> laned_output(std::unique_ptr<WholeLane> whole, LaneOf lane_of);
// halvex-flash's output for a person or as JSON, for one unit or a station.
std::unique_ptr<Output> human_output(Console& console, bool station);
std::unique_ptr<Output> json_output(Console& console, bool station);

// A USB vendor or product id as --list and the JSON show it: four lowercase hex digits.
std::string usb_id_text(std::uint16_t id);

// What halvex-flash says of a failed stage, in the run's language, or in the language `code`.
std::string failure_message(const StageResult& result);
std::string failure_message(const StageResult& result, std::string_view code);

// A unit's record as one line of JSON, without the newline.
std::string unit_record_line(const UnitRecord& unit);
// The record of a rule's event on the line, a line_stop or a port_set_aside, as one line of JSON
// without the newline: its kind, time, station, port (where one applies), why and its words.
std::string line_record_line(const LineEvent& event, const std::string& station, long long records_lost_before);

// Why the line changed, as records, events and the journal write it: "failures_in_a_row",
// "port_failures", "batch_complete"; empty for none.
std::string_view line_reason_word(LineReason reason);
// A line state as events and the metrics write it: "running", "stopping", "stopped".
std::string_view line_state_word(LineState state);

// "completed" or "failed", and the reason, as a person reads them in the run's language.
std::string unit_result_text(const UnitRecord& unit);

// A stage's state as records and events write it: "complete", "failed", "not_run".
std::string_view stage_state_word(StageState state);
