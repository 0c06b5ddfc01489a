// The human lanes: halvex-flash's lines for a person, in the run's language, handed to the
// Console. On a live terminal each stage's progress and the reboot countdown are one live line,
// fitted to the terminal's width; elsewhere the progress is a plain line every 10 % and the
// countdown one every 10 seconds.
#include "cli/console.h"
#include "cli/interrupt_rule.h"
#include "cli/release/release.h"
#include "cli/report.h"

#include "engine/clock.h"
#include "outcomes/outcome_table.h"
#include "os/platform.h"
#include "engine/utf8_text.h"
#include "texts/texts.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>

namespace {

constexpr double REDRAW_SECONDS = 0.1;  // a live line is redrawn at most 10 times a second
constexpr std::string_view GAP = "  ";  // between the parts of the progress line
// The fewest columns worth giving a file's name (its start and "…") before the progress line drops it.
constexpr int LEAST_NAME_COLUMNS = 5;

std::string size_text(double bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
    return text;
}

// M:SS, or H:MM:SS from an hour on.
std::string clock_text(long long seconds)
{
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

std::string number_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string file_name(const std::string& path)
{
    return printable_text(os::utf8_from_path(os::path_from_utf8(path).filename()));
}

// `head` and then `tail` within `columns`: the head is cut (ending in "…") so that the tail stays whole.
std::string fit_keeping_tail(std::string_view head, std::string_view tail, int columns)
{
    const int tail_width = display_width(tail);
    if (display_width(head) + tail_width <= columns) return std::string(head) + std::string(tail);
    if (tail_width >= columns) return fit_to_width(tail, columns);
    return fit_to_width(head, columns - tail_width) + std::string(tail);
}

std::size_t word_start(std::string_view text, std::size_t at)
{
    while (at > 0 && text[at - 1] != ' ') --at;
    return at;
}

// The reboot countdown within `columns`, its seconds always visible: when the whole text does not
// fit, the middle goes and the part that holds the number stays ("Waiting for the… 173s remaining.").
std::string countdown_line(const std::string& text, std::optional<long long> remaining, int columns)
{
    if (display_width(text) <= columns || !remaining) return fit_to_width(text, columns);
    const std::string_view all(text);
    const std::size_t number = all.rfind(std::to_string(*remaining));
    if (number == std::string::npos) return fit_to_width(text, columns);
    const auto width_from = [&](std::size_t at) { return display_width(all.substr(at)); };
    // Too narrow for anything before it: the number, and what of the rest fits.
    if (width_from(number) + 2 > columns) return fit_to_width(all.substr(number), columns);
    // Every language words it "<waiting>... <the seconds left>": keep what follows the dots, or
    // else the number's word and what follows it.
    std::size_t tail = word_start(all, number);
    if (const std::size_t dots = all.rfind("...", number); dots != std::string::npos) {
        std::size_t after = dots + 3;
        while (after < number && all[after] == ' ') ++after;
        if (width_from(after) + 2 <= columns) tail = after;
    }
    if (width_from(tail) + 2 > columns) tail = number;
    std::string_view head = all.substr(0, tail);
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    if (head.empty()) return fit_to_width(all.substr(tail), columns);
    return fit_keeping_tail(head, " " + std::string(all.substr(tail)), columns);
}

// A stage's progress as its frames are acknowledged.
struct StageProgress {
    StageInfo info;
    std::uint64_t bytes = 0;
    Progress progress;
    // The first acknowledged frame: the data phase's clock starts there, after the start pause.
    std::optional<Progress> first_ack;
    double first_ack_at = 0;
    double now = 0;

    std::uint64_t bytes_sent() const { return progress.bytes_sent; }
    int percent() const { return percent_sent(progress); }
    // Bytes a second, once two acknowledgements have set a rate.
    std::optional<double> rate() const
    {
        if (!first_ack || progress.frames_sent <= first_ack->frames_sent || now <= first_ack_at) return std::nullopt;
        return static_cast<double>(progress.bytes_sent - first_ack->bytes_sent) / (now - first_ack_at);
    }
};

// The whole console, for a run of one device.
class WholeConsole : public ReportOutput {
public:
    explicit WholeConsole(Console& console) : console(console) {}
    bool live_terminal() const override { return console.live_terminal(); }
    int columns() const override { return console.columns(); }
    void line(Stream stream, std::string_view text) override { console.line(stream, text); }
    void live(std::string_view text) override { console.live(text); }
    void end_live() override { console.end_live(); }
    void clear_live() override { console.clear_live(); }

private:
    Console& console;
};

class HumanReporter : public WholeLane {
public:
    HumanReporter(std::unique_ptr<ReportOutput> output, bool lane)
        : owned(std::move(output)), console(*owned), lane(lane)
    {
    }

    void device_chosen(const HidDeviceRecord& device) override
    {
        if (lane || device.port.empty()) return;  // a lane is named by its port already
        std::lock_guard lock(mutex);
        console.line(Stream::out, cli_t("cli_device_on_port", {{"port", device.port},
                                                               {"serial", device.serial ? printable_text(*device.serial)
                                                                                        : cli_t("cli_no_serial")}}));
    }

    void notice(const std::string& text) override
    {
        std::lock_guard lock(mutex);
        console.line(Stream::err, "halvex-flash: " + text);
    }

    void unit_finished(const UnitRecord& unit) override
    {
        std::lock_guard lock(mutex);
        console.end_live();
        live = Live::none;
        console.line(Stream::out, unit_result_text(unit) + std::string(GAP) + seconds_text(unit.duration_ms));
    }

    void station_summary(const StationSummary& summary) override
    {
        std::lock_guard lock(mutex);
        console.end_live();
        live = Live::none;
        console.line(Stream::out, cli_t("cli_station_summary", {{"count", summary.count}}));
        if (summary.tallied) {
            const std::string gap(GAP);
            console.line(Stream::out, "  " + cli_t("cli_unit_completed") + gap + std::to_string(summary.completed));
            for (const auto& [reason, count] : summary.failed)
                console.line(Stream::out, "  " + cli_t("cli_unit_failed", {{"reason", outcome_word(reason)}}) + gap +
                                              std::to_string(count));
        }
        if (summary.records_lost > 0)
            console.line(Stream::out,
                         cli_t("cli_records_lost", {{"count", summary.records_lost}, {"file", summary.record_file}}));
        if (summary.not_told_apart > 0)
            console.line(Stream::out, cli_t("cli_station_not_told_apart", {{"count", summary.not_told_apart}}));
        if (summary.journal_entries_lost > 0)
            console.line(Stream::out, cli_t("cli_journal_lost", {{"count", summary.journal_entries_lost}}));
        if (!summary.ports_set_aside.empty()) {
            std::string ports;
            for (const auto& port : summary.ports_set_aside)
                ports += (ports.empty() ? "" : ", ") + printable_text(port);
            console.line(Stream::out, cli_t("cli_station_set_aside", {{"ports", ports}}));
        }
        for (const auto& unit : summary.units) {
            std::string row = "  " + unit.port;
            row += GAP;
            row += unit.serial ? printable_text(*unit.serial) : "-";
            row += GAP;
            row += unit_result_text(unit);
            row += GAP;
            row += seconds_text(unit.duration_ms);
            console.line(Stream::out, row);
        }
    }

    void device_list(const std::vector<HidDeviceRecord>& devices) override
    {
        std::lock_guard lock(mutex);
        for (const auto& d : devices) {
            const std::string product = d.product_string ? printable_text(*d.product_string) : cli_t("cli_no_name");
            console.line(Stream::out, std::string(is_hid_iap(d) ? "*" : "-") + " " + printable_text(d.path) + " " +
                                          usb_id_text(d.vendor_id) + ":" + usb_id_text(d.product_id) + " " + product +
                                          "  port=" + (d.port.empty() ? "-" : printable_text(d.port)) +
                                          " serial=" + (d.serial ? printable_text(*d.serial) : "-"));
        }
    }

    // What the release holds and who signed it, as --check-release says it: a station's log
    // then names the release its units were flashed from.
    void release(const Release& release) override
    {
        std::lock_guard lock(mutex);
        for (const std::string& line : describe_release(release)) console.line(Stream::out, line);
    }

    void images(const std::vector<ImageFacts>&) override {}

    void board_serving(const std::string&, const std::string& url) override
    {
        std::lock_guard lock(mutex);
        console.line(Stream::err, "halvex-flash: " + cli_t("cli_board_serving", {{"url", url}}));
    }

    // A port set aside and a stop the rules decided are said as they happen; the line's end, a stop
    // or a batch complete, is the run's last words.
    void line_changed(const LineEvent& event) override
    {
        std::string text;
        if (event.kind == LineEvent::Kind::port_set_aside)
            text = cli_t("cli_port_set_aside", {{"port", printable_text(event.port)}, {"why", event.why}});
        else if (event.kind == LineEvent::Kind::line_stop)
            text = cli_t("cli_line_stops", {{"why", event.why}});
        if (text.empty()) return;
        std::lock_guard lock(mutex);
        console.line(Stream::err, "halvex-flash: " + text);
    }

    void waiting_for_device(double seconds) override
    {
        std::lock_guard lock(mutex);
        console.line(Stream::out, cli_t("cli_waiting_for_device", {{"seconds", number_text(seconds)}}));
    }

    void status(const Status& status, const std::string& text) override
    {
        std::lock_guard lock(mutex);
        if (status.key == "wait_reconnect") {
            std::optional<long long> remaining;
            for (const auto& arg : status.args)
                if (arg.name == "remaining") remaining = arg.value;
            if (console.live_terminal()) {
                if (live == Live::progress) console.end_live();
                console.live(countdown_line(text, remaining, live_columns()));
                live = Live::countdown;
            } else if (!in_countdown || !remaining || *remaining % 10 == 0) {
                console.line(Stream::out, text);
            }
            in_countdown = true;
            return;
        }
        in_countdown = false;
        if (live == Live::countdown) {
            console.clear_live();
            live = Live::none;
        }
        console.line(Stream::out, text);
    }

    void stage_started(const StageInfo& stage, std::uint64_t bytes) override
    {
        std::lock_guard lock(mutex);
        leave_live();
        current = StageProgress{};
        current.info = stage;
        current.bytes = bytes;
        in_countdown = false;
        current.now = monotonic_seconds();
        last_draw = -1;
        last_tenth = 0;
        if (console.live_terminal())
            draw_progress();
        else
            console.line(Stream::out, cli_t("cli_stage_size", {{"current", stage.stage},
                                                               {"total", stage.stages},
                                                               {"file", file_name(stage.path)},
                                                               {"size", size_text(static_cast<double>(bytes))}}));
    }

    void progress(const Progress& progress) override
    {
        std::lock_guard lock(mutex);
        current.now = monotonic_seconds();
        if (progress.frames_sent >= 1 && !current.first_ack) {
            current.first_ack = progress;
            current.first_ack_at = current.now;
        }
        current.progress = progress;
        const bool done = progress.frames_sent >= progress.frames;
        if (console.live_terminal()) {
            if (done || last_draw < 0 || current.now - last_draw >= REDRAW_SECONDS) draw_progress();
        } else if (const int tenth = current.percent() / 10; tenth > last_tenth) {
            last_tenth = tenth;
            console.line(Stream::out, progress_text(std::numeric_limits<int>::max()));
        }
    }

    void stage_finished(const StageInfo& stage, const StageResult& result) override
    {
        std::lock_guard lock(mutex);
        const bool complete = result.outcome == Outcome::completed;
        if (live == Live::progress && complete) draw_progress();
        leave_live();
        if (complete) {
            console.line(Stream::out, cli_t("cli_stage_complete", {{"current", stage.stage}, {"total", stage.stages}}));
            return;
        }
        const std::string reason = failure_message(result);
        console.line(Stream::out, cli_t("cli_stage_failed",
                                        {{"current", stage.stage}, {"total", stage.stages}, {"reason", reason}}));
    }

    void stage_retried(const StageInfo& next, const StageResult&) override
    {
        std::lock_guard lock(mutex);
        leave_live();
        console.line(Stream::out, cli_t("cli_stage_retry",
                                        {{"current", next.stage}, {"total", next.stages}, {"attempt", next.attempt}}));
    }

    void interrupt_warning(const std::string& signal) override
    {
        const int seconds = static_cast<int>(SECOND_INTERRUPT_SECONDS);
        const std::string warning = signal == "SIGINT"
                                        ? cli_t("cli_interrupt_warning", {{"seconds", seconds}})
                                        : cli_t("cli_signal_warning", {{"signal", signal}, {"seconds", seconds}});
        std::lock_guard lock(mutex);
        console.line(Stream::err, "halvex-flash: " + warning);
    }

    void run_finished(const RunEnd& end) override
    {
        std::lock_guard lock(mutex);
        console.end_live();
        live = Live::none;
        if (!end.message.empty()) console.line(Stream::err, "halvex-flash: " + end.message);
    }

private:
    enum class Live { none, progress, countdown };

    // The live line's width: one column spare, so that the cursor never waits at the edge to wrap.
    int live_columns() const { return std::max(console.columns() - 1, 1); }

    // Ends a stage's progress line where it is; takes a countdown away.
    void leave_live()
    {
        if (live == Live::progress) console.end_live();
        if (live == Live::countdown) console.clear_live();
        live = Live::none;
    }

    // "Stage 1 of 3: main.bin  45% (54.0 KiB of 120.0 KiB)  11.2 KiB/s  0:06 left", within
    // `columns`: the rate goes first, then the file's name is cut, then it goes with the stage's
    // words ("Stage 1 of 3"), then the time left.
    std::string progress_text(int columns) const
    {
        const TextValue number{"current", current.info.stage}, stages{"total", current.info.stages};
        const std::string stage = cli_t("cli_stage", {number, stages, {"file", file_name(current.info.path)}});
        const std::string unnamed = cli_t("cli_stage", {number, stages, {"file", ""}});
        // Without the name, "Stage 1 of 3", when the name ends the text.
        std::string label;
        if (cli_t("cli_stage").ends_with("{file}")) {
            label = unnamed;
            while (!label.empty() && (label.back() == ' ' || label.back() == ':')) label.pop_back();
        }
        const std::string amount =
            cli_t("cli_progress", {{"percent", current.percent()},
                                   {"sent", size_text(static_cast<double>(current.bytes_sent()))},
                                   {"size", size_text(static_cast<double>(current.bytes))}});
        const std::string gap(GAP);
        std::string rate, left;
        if (const auto bytes_a_second = current.rate(); bytes_a_second && *bytes_a_second > 0) {
            const double bytes_left = static_cast<double>(current.bytes - current.bytes_sent());
            rate = gap + size_text(*bytes_a_second) + "/s";
            left = gap + cli_t("cli_time_left", {{"time", clock_text(std::llround(bytes_left / *bytes_a_second))}});
        }
        const std::string full = amount + rate + left, timed = amount + left;
        const auto fits = [columns](const std::string& text) { return display_width(text) <= columns; };
        // A cut name shows the stage's words whole and a little of the name.
        const auto cut_name_fits = [&](const std::string& tail) {
            return display_width(unnamed) + LEAST_NAME_COLUMNS + display_width(gap + tail) <= columns;
        };
        const auto joined = [&gap](const std::string& head, const std::string& tail) {
            std::string line = head;
            line += gap;
            line += tail;
            return line;
        };
        for (const std::string& tail : {timed, amount}) {
            if (tail == timed && fits(joined(stage, full))) return joined(stage, full);
            if (fits(joined(stage, tail))) return joined(stage, tail);
            if (cut_name_fits(tail)) return fit_keeping_tail(stage, gap + tail, columns);
            if (!label.empty() && fits(joined(label, tail))) return joined(label, tail);
        }
        if (fits(timed)) return std::string(timed);
        return fit_to_width(amount, columns);
    }

    void draw_progress()
    {
        last_draw = current.now;
        console.live(progress_text(live_columns()));
        live = Live::progress;
    }

    std::unique_ptr<ReportOutput> owned;
    ReportOutput& console;
    bool lane = false;
    std::mutex mutex;
    StageProgress current;
    Live live = Live::none;
    bool in_countdown = false;
    double last_draw = -1;
    int last_tenth = 0;
};

}  // namespace

std::unique_ptr<WholeLane> human_whole(Console& console)
{
    return std::make_unique<HumanReporter>(std::make_unique<WholeConsole>(console), false);
}

std::unique_ptr<Lane> human_lane(std::unique_ptr<ReportOutput> output)
{
    return std::make_unique<HumanReporter>(std::move(output), true);
}
