// halvex-flash's JSON output: one object a line, as docs/json-events.md describes. The field
// names and their meaning are a contract with the rigs that read them: add fields freely, but a
// change of meaning bumps JSON_SCHEMA.
#include "cli/report.h"

#include "cli/console.h"
#include "cli/interrupt_rule.h"
#include "cli/release/release.h"
#include "cli/report/json_text.h"
#include "cli/rows.h"

#include "engine/clock.h"
#include "engine/utf8_text.h"
#include "outcomes/outcome_table.h"
#include "texts/app_info.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

using Json = nlohmann::ordered_json;  // fields in the order written: event and time first

constexpr int JSON_SCHEMA = 1;
constexpr double PROGRESS_SECONDS = 0.1;  // at most 10 progress objects a second, the last always

// Whole seconds as an integer (180, not 180.0), anything else as it is.
Json seconds_value(double seconds)
{
    // The bound keeps the cast well inside long long, since converting a double out of its range
    // is undefined. 180.0 becomes 180, while 0.5 fails the floor test and stays a double.
    if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 1e15)
        return static_cast<long long>(seconds);
    // NaN and infinities also end here, and nlohmann writes them as null.
    return seconds;
}

std::string row_name(int row) { return std::string(row_json_name(row)); }

// One object as one line of valid UTF-8: bytes that are not UTF-8 (a path, a device's product
// string) become U+FFFD, control characters are escaped, and so are DEL, the C1 controls and the
// bidirectional controls, which JSON would let through raw, and which act on a terminal or reorder
// what it shows when a line is read there. Each stands for the same character, escaped.
std::string json_line(const Json& object)
{
    // Indent -1 keeps the object on one line, as line feeds inside strings are escaped. The
    // replace handler matters: with the default one, dump throws at the first byte that is not
    // UTF-8.
    return json_without_hidden_controls(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

namespace {

// Shared by the unit records and run_end, so a field changed here changes in both. What a stage
// has no value for is left out rather than written as null.
Json stages_json(const std::vector<StageEnd>& stages)
{
    Json list = Json::array();
    for (const auto& stage : stages) {
        Json entry = {{"firmware", row_name(stage.row)},
                      {"file", stage.path},
                      {"outcome", std::string(stage_state_word(stage.state))}};
        if (stage.reason) entry["reason"] = std::string(outcome_word(*stage.reason));
        // The total is written only beside a block, as the pair says how far the stage got.
        if (stage.block) {
            entry["block"] = *stage.block;
            entry["total"] = stage.total;
        }
        // An attempt of 1 is written here, unlike in stage_start and stage_end, which name the
        // attempt only from 2 on; 0 leaves the field out.
        if (stage.attempt > 0) entry["attempt"] = stage.attempt;
        list.push_back(std::move(entry));
    }
    return list;
}

// Absent text becomes null, so the key is there either way; text that is present but empty stays
// an empty string. Both arms are spelled as Json because a conditional needs one common type.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// One unit's record, built in one place for the unit_end event, the units of run_end and
// unit_record_line. Result and reason go together: a completed unit has a null reason, a failed
// one its outcome's word.
Json unit_json(const UnitRecord& unit)
{
    Json images = Json::array();
    for (const auto& image : unit.images)
        images.push_back(
            {{"firmware", row_name(image.row)}, {"file", image.path}, {"bytes", image.size}, {"sha256", image.sha256}});
    Json record = {{"start", rfc3339_utc(unit.start)},
                   {"end", rfc3339_utc(unit.end)},
                   {"port", unit.port},
                   {"serial", optional_text(unit.serial)},
                   {"images", std::move(images)},
                   {"stages", stages_json(unit.stages)},
                   {"result", unit.completed() ? "completed" : "failed"},
                   {"reason", unit.completed() ? Json(nullptr) : Json(std::string(outcome_word(unit.outcome)))},
                   {"duration_ms", unit.duration_ms},
                   {"attempts", unit.attempts}};
    // From here on the fields are optional: station, release and the count of lost records appear
    // only when there is something to say, so readers must accept their absence.
    if (!unit.station.empty()) record["station"] = unit.station;
    if (unit.release)
        record["release"] = {{"version", unit.release->version},
                             {"manifest_sha256", unit.release->manifest_sha256},
                             {"key", unit.release->key},
                             {"key_id", unit.release->key_id}};
    if (unit.records_lost_before > 0) record["records_lost_before"] = unit.records_lost_before;
    return record;
}

// What a line event says beside its kind: the state or the port, why as a word, its count, and
// its words in the run's language.
Json line_event_json(const LineEvent& event)
{
    Json fields = Json::object();
    if (event.kind == LineEvent::Kind::state) fields["state"] = std::string(line_state_word(event.state));
    if (!event.port.empty()) fields["port"] = event.port;
    const std::string_view reason = line_reason_word(event.reason);
    // The names cross here: the JSON's why is the reason's fixed word, or null where that word is
    // empty, while event.why, the sentence for people, goes out as message.
    fields["why"] = reason.empty() ? Json(nullptr) : Json(std::string(reason));
    // The one count is named by what it counts: units passed for a complete batch, failures for
    // the other reasons. With LineReason::none it is left out.
    if (event.reason == LineReason::batch_complete)
        fields["passed"] = event.count;
    else if (event.reason != LineReason::none)
        fields["failures"] = event.count;
    fields["message"] = event.why;
    return fields;
}

// Serves both as the reporter of the whole run and as the lane of a single device; whether device
// is set makes the difference. All output goes through emit(). The two mutexes are never held
// together: progress_mutex guards the throttling state and is released before emit() takes
// emit_mutex.
class JsonReporter : public WholeLane {
public:
    explicit JsonReporter(Console& console, std::optional<HidDeviceRecord> device = std::nullopt)
        : console(console), device(std::move(device))
    {
        // Only a reporter made without a device announces the program, so lanes add no start
        // objects of their own. Plain device would name the parameter, which has been moved from
        // by now.
        if (!this->device)
            emit("start", {{"schema", JSON_SCHEMA}, {"program", "halvex-flash"}, {"version", APP_VERSION}});
    }

    void device_chosen(const HidDeviceRecord& chosen) override
    {
        {
            // The inner scope ends the lock before emit() takes the same mutex; a std::mutex
            // locked twice by one thread is undefined behaviour, in practice a deadlock.
            std::lock_guard lock(emit_mutex);
            device = chosen;
        }
        // The device is already stored, so this object carries its port and serial too, as do
        // those that follow.
        emit("device_chosen", {{"path", chosen.path},
                               {"product", chosen.product_string ? Json(*chosen.product_string) : Json(nullptr)}});
    }

    void notice(const std::string& text) override { emit("notice", {{"message", text}}); }

    void unit_finished(const UnitRecord& unit) override { emit("unit_end", unit_json(unit)); }

    void station_summary(const StationSummary&) override {}  // run_end carries the units

    void board_serving(const std::string& address, const std::string& url) override
    {
        emit("board", {{"address", address}, {"url", url}});
    }

    // The line's state and the ports set aside; a rule's decision is the state that follows it.
    void line_changed(const LineEvent& event) override
    {
        if (event.kind == LineEvent::Kind::port_set_aside)
            emit("port_set_aside", line_event_json(event));
        else if (event.kind == LineEvent::Kind::state)
            emit("line", line_event_json(event));
    }

    void device_list(const std::vector<HidDeviceRecord>& devices) override
    {
        // One object for each device, so an empty list writes nothing at all.
        for (const auto& d : devices) {
            emit("device", {{"path", d.path},
                            {"vendor_id", usb_id_text(d.vendor_id)},
                            {"product_id", usb_id_text(d.product_id)},
                            {"product", d.product_string ? Json(*d.product_string) : Json(nullptr)},
                            {"hid_iap", is_hid_iap(d)},
                            {"port", d.port.empty() ? Json(nullptr) : Json(d.port)},
                            {"serial", optional_text(d.serial)}});
        }
    }

    void release(const Release& release) override
    {
        emit("release", {{"manifest", release.manifest},
                         {"version", release.version},
                         {"manifest_sha256", release.manifest_sha256},
                         {"key", release.key},
                         {"key_id", release.key_id},
                         {"trusted_comment", release.trusted_comment}});
    }

    void images(const std::vector<ImageFacts>& images) override
    {
        for (const auto& image : images) {
            emit("image", {{"firmware", row_name(image.row)},
                           {"file", image.path},
                           {"bytes", image.size},
                           {"sha256", image.sha256}});
        }
    }

    void waiting_for_device(double seconds) override
    {
        emit("waiting_for_device", {{"seconds", seconds_value(seconds)}});
    }

    void status(const Status& status, const std::string& text) override
    {
        Json values = Json::object();
        // The arguments go out by name beside the finished text, so a reader can take a value
        // without parsing the sentence. Two arguments of one name would leave only the later.
        for (const auto& arg : status.args) values[std::string(arg.name)] = arg.value;
        emit("status", {{"key", std::string(status.key)}, {"values", values}, {"text", text}});
    }

    void stage_started(const StageInfo& stage, std::uint64_t bytes) override
    {
        {
            std::lock_guard lock(progress_mutex);
            running = RunningStage{stage.stage, bytes};
            // A negative time means that nothing has been told of this stage yet, so its first
            // progress goes out at once, however soon it follows the previous stage's.
            last_progress = -1;
        }
        Json fields = {{"stage", stage.stage},
                       {"stages", stage.stages},
                       {"firmware", row_name(stage.row)},
                       {"file", stage.path},
                       {"bytes", bytes}};
        if (stage.attempt > 1) fields["attempt"] = stage.attempt;  // a stage tried again (--retries)
        emit("stage_start", fields);
    }

    void progress(const Progress& progress) override
    {
        Json fields;
        {
            std::lock_guard lock(progress_mutex);
            const double now = monotonic_seconds();
            const bool last = progress.frames_sent >= progress.frames;
            // With an object sent at 12.00 s, one at 12.05 is dropped and one at 12.12 goes out.
            // The last is exempt, so a reader sees the stage reach its full count; a stage of 0
            // frames counts as last straight away.
            if (!last && last_progress >= 0 && now - last_progress < PROGRESS_SECONDS) return;
            // Moved only when an object goes out, so the interval runs from the last one sent. If
            // dropped ones moved it too, a fast stream of calls would silence itself until the
            // end.
            last_progress = now;
            fields = {{"stage", running.stage},    {"frames_sent", progress.frames_sent},
                      {"frames", progress.frames}, {"bytes_sent", progress.bytes_sent},
                      {"bytes", progress.bytes},   {"percent", percent_sent(progress)}};
        }
        // Sent after the lock is released; fields was filled under it, so the stage number and the
        // throttling belong to the same moment.
        emit("progress", fields);
    }

    void stage_finished(const StageInfo& stage, const StageResult& result) override
    {
        const bool complete = result.outcome == Outcome::completed;
        Json fields = {{"stage", stage.stage},
                       {"stages", stage.stages},
                       {"firmware", row_name(stage.row)},
                       {"outcome", complete ? "complete" : "failed"}};
        if (stage.attempt > 1) fields["attempt"] = stage.attempt;
        // A reason is given only for a failure, and a block with its total only for outcomes that
        // at_block() accepts; for the others result.block is not reported.
        if (!complete) {
            fields["reason"] = std::string(outcome_word(result.outcome));
            if (at_block(result.outcome)) {
                fields["block"] = result.block;
                fields["total"] = result.total;
            }
        }
        if (!result.detail.empty()) fields["detail"] = result.detail;
        emit("stage_end", fields);
    }

    void stage_retried(const StageInfo& next, const StageResult& failed) override
    {
        // The stage and attempt are those about to run, the reason that of the attempt just
        // failed: after a first failure, attempt is 2 if the caller counts from 1.
        emit("retry", {{"stage", next.stage},
                       {"stages", next.stages},
                       {"firmware", row_name(next.row)},
                       {"reason", std::string(outcome_word(failed.outcome))},
                       {"attempt", next.attempt}});
    }

    void interrupt_warning(const std::string& signal) override
    {
        emit("interrupt", {{"signal", signal}, {"abandon_within_seconds", seconds_value(SECOND_INTERRUPT_SECONDS)}});
    }

    void run_finished(const RunEnd& end) override
    {
        Json fields = {{"outcome", std::string(outcome_info(end.outcome).run_word)}, {"exit_code", end.exit_code}};
        if (end.reason) fields["reason"] = *end.reason;
        if (!end.message.empty()) fields["message"] = end.message;
        fields["stages"] = stages_json(end.stages);
        // Units are listed in full unless the station kept only a tally or had none; then counts
        // stand in for them. A station that saw no unit thus still writes a tally, with an empty
        // failed object, and a run without a station writes neither.
        if (end.station && !end.station->tallied && !end.station->units.empty()) {
            Json units = Json::array();
            for (const auto& unit : end.station->units) units.push_back(unit_json(unit));
            fields["units"] = std::move(units);
        } else if (end.station) {
            Json failed = Json::object();
            // Failures are keyed by the outcome's word, so two units failed for one reason show as
            // that word with the count 2.
            for (const auto& [reason, count] : end.station->failed) failed[std::string(outcome_word(reason))] = count;
            fields["tally"] = {
                {"units", end.station->count}, {"completed", end.station->completed}, {"failed", std::move(failed)}};
        }
        if (end.station && end.station->not_told_apart > 0) fields["not_told_apart"] = end.station->not_told_apart;
        if (end.station && !end.station->ports_set_aside.empty())
            fields["ports_set_aside"] = end.station->ports_set_aside;
        // Loss counts appear only when something was lost; a missing field means zero.
        if (end.records_lost > 0) fields["records_lost"] = end.records_lost;
        if (end.journal_entries_lost > 0) fields["journal_entries_lost"] = end.journal_entries_lost;
        emit("run_end", fields);
    }

private:
    struct RunningStage {
        int stage = 0;
        std::uint64_t bytes = 0;
    };

    // The time is taken under the lock, so the lines' times never go back in the order written
    // (unless the system clock itself does).
    void emit(const char* event, const Json& fields)
    {
        std::lock_guard lock(emit_mutex);
        Json object = {{"event", event}, {"time", rfc3339_utc(std::chrono::system_clock::now())}};
        // Every event of a device names it: with several at once, a rig tells them apart by port.
        if (device) {
            // Once a device is known both keys are written, null where it has no port or serial.
            // Before that neither appears.
            object["port"] = device->port.empty() ? Json(nullptr) : Json(device->port);
            object["serial"] = optional_text(device->serial);
        }
        // On a key already there, update() replaces the value in its place; others are appended in
        // order. So a unit_end's own port and serial win over the device's, and event and time
        // stay first.
        object.update(fields);
        console.line(Stream::out, json_line(object));
    }

    Console& console;
    std::optional<HidDeviceRecord> device;  // under emit_mutex
    std::mutex emit_mutex;
    std::mutex progress_mutex;
    RunningStage running;
    double last_progress = -1;
};

}  // namespace

// Constructing it already writes the start object, so the console must be ready by then and must
// outlive the reporter, which keeps a reference.
std::unique_ptr<WholeLane> json_whole(Console& console) { return std::make_unique<JsonReporter>(console); }

// The device is copied into the reporter, so the caller's record may go away; the console is kept
// by reference.
std::unique_ptr<Lane> json_lane(Console& console, const HidDeviceRecord& device)
{
    return std::make_unique<JsonReporter>(console, device);
}

// The same fields as unit_end but without event and time, and returned rather than written to the
// console.
std::string unit_record_line(const UnitRecord& unit) { return json_line(unit_json(unit)); }

// Meant for a line_stop or a port_set_aside only: whatever is not the first is named as the
// second, so the caller must filter out the other kinds.
std::string line_record_line(const LineEvent& event, const std::string& station, long long records_lost_before)
{
    Json record = {{"kind", event.kind == LineEvent::Kind::line_stop ? "line_stop" : "port_set_aside"},
                   {"time", rfc3339_utc(event.at)},
                   {"station", station}};
    record.update(line_event_json(event));
    if (records_lost_before > 0) record["records_lost_before"] = records_lost_before;
    return json_line(record);
}
