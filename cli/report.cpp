#include "cli/report.h"

#include "cli/interrupt_rule.h"

#include "engine/clock.h"
#include "engine/platform.h"
#include "texts/texts.h"

#include <algorithm>
#include <cmath>
#include <cinttypes>
#include <mutex>

namespace {

constexpr double REDRAW_SECONDS = 0.1;  // a live line is redrawn at most 10 times a second
constexpr const char* ROW_NAMES[ROW_COUNT] = {"main", "ui", "voice"};

std::string hex4(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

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

std::string file_name(const std::string& path)
{
    return platform::utf8_from_path(platform::path_from_utf8(path).filename());
}

// A stage's progress as its frames go out.
struct StageProgress {
    StageInfo info;
    std::uint64_t bytes = 0;
    int frames = 0;
    int sent = 0;
    double began = 0;

    std::uint64_t bytes_sent() const
    {
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(sent) * send_file_count, bytes);
    }
    int percent() const { return frames > 0 ? static_cast<int>(100LL * sent / frames) : 0; }
};

// Recognises the reboot countdown among the status texts, in the language of the run.
struct Countdown {
    std::string before, after;
    Countdown()
    {
        const std::string text = t("wait_reconnect");  // without values: the placeholder stays
        const auto at = text.find("{remaining}");
        if (at == std::string::npos) return;
        before = text.substr(0, at);
        after = text.substr(at + std::string("{remaining}").size());
    }
    std::optional<int> remaining(const std::string& status) const
    {
        if (before.empty() || status.size() <= before.size() + after.size() || !status.starts_with(before) ||
            !status.ends_with(after))
            return std::nullopt;
        const std::string number = status.substr(before.size(), status.size() - before.size() - after.size());
        if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stoi(number);
    }
};

class HumanReporter : public Reporter {
public:
    HumanReporter(std::FILE* out, std::FILE* err, bool terminal) : out(out), err(err), terminal(terminal) {}

    void device_list(const std::vector<HidDeviceRecord>& devices) override
    {
        std::lock_guard lock(mutex);
        for (const auto& d : devices) {
            const bool iap = d.product_string && *d.product_string == HID_IAP_PRODUCT;
            std::fprintf(out, "%s %s %s:%s %s\n", iap ? "*" : "-", d.path.c_str(), hex4(d.vendor_id).c_str(),
                         hex4(d.product_id).c_str(), d.product_string ? d.product_string->c_str() : "(no name)");
        }
        std::fflush(out);
    }

    void waiting_for_device(double seconds) override
    {
        std::lock_guard lock(mutex);
        std::fprintf(out, "Waiting up to %g s for an HID IAP device...\n", seconds);
        std::fflush(out);
    }

    void status(const std::string& text) override
    {
        std::lock_guard lock(mutex);
        if (const auto remaining = countdown.remaining(text)) {
            if (terminal) {
                draw_live(text, Live::countdown);
            } else if (!in_countdown || *remaining % 10 == 0) {
                line(text);
            }
            in_countdown = true;
            return;
        }
        in_countdown = false;
        if (live == Live::countdown) clear_live();
        end_live();
        line(text);
    }

    void stage_started(const StageInfo& stage, std::uint64_t bytes) override
    {
        std::lock_guard lock(mutex);
        current = StageProgress{stage, bytes, 0, 0, monotonic_seconds()};
        last_draw = -1;
        last_tenth = -1;
        if (terminal)
            draw_progress();
        else
            line(stage_name() + ": " + size_text(static_cast<double>(bytes)));
    }

    void progress(int frames_sent, int frames) override
    {
        std::lock_guard lock(mutex);
        if (current.sent == 0 && frames_sent == 0) current.began = monotonic_seconds();
        current.sent = frames_sent;
        current.frames = frames;
        const bool done = frames_sent >= frames;
        if (terminal) {
            const double now = monotonic_seconds();
            if (done || last_draw < 0 || now - last_draw >= REDRAW_SECONDS) draw_progress();
        } else if (const int tenth = current.percent() / 10; tenth > last_tenth && frames_sent > 0) {
            last_tenth = tenth;
            line(stage_name() + ": " + std::to_string(current.percent()) + "% (" +
                 size_text(static_cast<double>(current.bytes_sent())) + " of " +
                 size_text(static_cast<double>(current.bytes)) + ")");
        }
    }

    void stage_finished(const StageInfo&, StageOutcome outcome) override
    {
        std::lock_guard lock(mutex);
        if (terminal && outcome == StageOutcome::complete) draw_progress();
        end_live();
        const char* how = outcome == StageOutcome::complete    ? "complete"
                          : outcome == StageOutcome::no_device ? "no HID IAP device"
                                                               : "failed";
        line(stage_name() + ": " + how);
    }

    void interrupt_warning() override
    {
        std::lock_guard lock(mutex);
        end_live();
        std::fprintf(err, "halvex-flash: an update is running; press Ctrl-C again within 5 seconds to abandon it\n");
        std::fflush(err);
    }

    void run_finished(int, const std::string&, const std::string& message) override
    {
        std::lock_guard lock(mutex);
        end_live();
        if (!message.empty()) std::fprintf(err, "halvex-flash: %s\n", message.c_str());
        std::fflush(err);
    }

private:
    enum class Live { none, progress, countdown };

    std::string stage_name() const
    {
        return "Stage " + std::to_string(current.info.stage) + " of " + std::to_string(current.info.stages) + " " +
               file_name(current.info.path);
    }

    void draw_progress()
    {
        const double elapsed = monotonic_seconds() - current.began;
        const double sent = static_cast<double>(current.bytes_sent());
        std::string text = stage_name() + "  " + std::to_string(current.percent()) + "%  " + size_text(sent) + " of " +
                           size_text(static_cast<double>(current.bytes));
        if (elapsed > 0 && sent > 0) {
            const double rate = sent / elapsed;
            const long long left = std::llround((static_cast<double>(current.bytes) - sent) / rate);
            char tail[64];
            std::snprintf(tail, sizeof tail, "  %s/s  %lld:%02lld left", size_text(rate).c_str(), left / 60, left % 60);
            text += tail;
        }
        last_draw = monotonic_seconds();
        draw_live(text, Live::progress);
    }

    void draw_live(const std::string& text, Live kind)
    {
        if (live != Live::none && live != kind) end_live();
        std::fprintf(out, "\r\x1b[K%s", text.c_str());
        std::fflush(out);
        live = kind;
    }
    void end_live()
    {
        if (live == Live::none) return;
        std::fputc('\n', out);
        std::fflush(out);
        live = Live::none;
    }
    void clear_live()
    {
        if (live == Live::none) return;
        std::fputs("\r\x1b[K", out);
        live = Live::none;
    }
    void line(const std::string& text)
    {
        std::fprintf(out, "%s\n", text.c_str());
        std::fflush(out);
    }

    std::FILE* const out;
    std::FILE* const err;
    const bool terminal;
    std::mutex mutex;
    Countdown countdown;
    StageProgress current;
    Live live = Live::none;
    bool in_countdown = false;
    double last_draw = -1;
    int last_tenth = -1;
};

class JsonReporter : public Reporter {
public:
    explicit JsonReporter(std::FILE* out) : out(out) {}

    void device_list(const std::vector<HidDeviceRecord>& devices) override
    {
        for (const auto& d : devices) {
            const bool iap = d.product_string && *d.product_string == HID_IAP_PRODUCT;
            emit(R"({"event":"device","path":)" + json_string(d.path) + R"(,"vendor_id":")" + hex4(d.vendor_id) +
                 R"(","product_id":")" + hex4(d.product_id) + R"(","product":)" +
                 (d.product_string ? json_string(*d.product_string) : "null") + R"(,"hid_iap":)" +
                 (iap ? "true" : "false") + "}");
        }
    }

    void waiting_for_device(double seconds) override
    {
        emit(R"({"event":"waiting_for_device","seconds":)" + number(seconds) + "}");
    }

    void status(const std::string& text) override { emit(R"({"event":"status","text":)" + json_string(text) + "}"); }

    void stage_started(const StageInfo& stage, std::uint64_t bytes) override
    {
        {
            std::lock_guard lock(mutex);
            current = StageProgress{stage, bytes, 0, 0, monotonic_seconds()};
            last_emit = -1;
        }
        emit(R"({"event":"stage_start","stage":)" + std::to_string(stage.stage) + R"(,"stages":)" +
             std::to_string(stage.stages) + R"(,"firmware":")" + ROW_NAMES[stage.row] + R"(","file":)" +
             json_string(stage.path) + R"(,"bytes":)" + std::to_string(bytes) + "}");
    }

    void progress(int frames_sent, int frames) override
    {
        std::string event;
        {
            std::lock_guard lock(mutex);
            current.sent = frames_sent;
            current.frames = frames;
            const double now = monotonic_seconds();
            if (frames_sent < frames && last_emit >= 0 && now - last_emit < REDRAW_SECONDS) return;
            last_emit = now;
            event = R"({"event":"progress","stage":)" + std::to_string(current.info.stage) + R"(,"frames_sent":)" +
                    std::to_string(frames_sent) + R"(,"frames":)" + std::to_string(frames) + R"(,"bytes_sent":)" +
                    std::to_string(current.bytes_sent()) + R"(,"bytes":)" + std::to_string(current.bytes) +
                    R"(,"percent":)" + std::to_string(current.percent()) + "}";
        }
        emit(event);
    }

    void stage_finished(const StageInfo& stage, StageOutcome outcome) override
    {
        const char* how = outcome == StageOutcome::complete    ? "complete"
                          : outcome == StageOutcome::no_device ? "no_device"
                                                               : "failed";
        emit(R"({"event":"stage_end","stage":)" + std::to_string(stage.stage) + R"(,"stages":)" +
             std::to_string(stage.stages) + R"(,"outcome":")" + how + "\"}");
    }

    void interrupt_warning() override
    {
        emit(R"({"event":"interrupt","abandon_within_seconds":)" + number(SECOND_INTERRUPT_SECONDS) + "}");
    }

    void run_finished(int exit_code, const std::string& outcome, const std::string& message) override
    {
        emit(R"({"event":"run_end","outcome":)" + json_string(outcome) + R"(,"exit_code":)" +
             std::to_string(exit_code) + (message.empty() ? "" : R"(,"message":)" + json_string(message)) + "}");
    }

private:
    static std::string number(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    void emit(const std::string& object)
    {
        std::lock_guard lock(write_mutex);
        std::fprintf(out, "%s\n", object.c_str());
        std::fflush(out);
    }

    std::FILE* const out;
    std::mutex mutex;
    std::mutex write_mutex;
    StageProgress current;
    double last_emit = -1;
};

}  // namespace

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;  // UTF-8 passes as it is
        }
    }
    return out + "\"";
}

std::unique_ptr<Reporter> human_reporter(std::FILE* out, std::FILE* err, bool terminal)
{
    return std::make_unique<HumanReporter>(out, err, terminal);
}

std::unique_ptr<Reporter> json_reporter(std::FILE* out) { return std::make_unique<JsonReporter>(out); }
