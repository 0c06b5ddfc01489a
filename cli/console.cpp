#include "cli/console.h"

#include "engine/line_writer.h"
#include "os/platform.h"
#include "os/terminal.h"
#include "engine/utf8_text.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

// At most this much text waits for a stream; lines beyond it are dropped and counted.
constexpr std::size_t PENDING_BYTES = 256 << 10;
// How long the destructor lets what waits be written before it gives up on the stream.
constexpr std::chrono::milliseconds CLOSING_WAIT{300};

constexpr std::string_view ERASE_LINE = "\r\x1b[K";
constexpr std::string_view CURSOR_UP_ERASE = "\x1b[A\x1b[K";

std::string dropped_notice(std::uint64_t count) { return "[" + std::to_string(count) + " lines dropped]"; }

}  // namespace

ConsoleFacts console_facts_of_process()
{
    ConsoleFacts facts;
    facts.out_fd = os::STDOUT_FD;
    facts.err_fd = os::STDERR_FD;
    const char* term = std::getenv("TERM");
    facts.live_terminal = os::is_terminal(facts.out_fd) && term != nullptr && *term != '\0' &&
                          std::strcmp(term, "dumb") != 0 && os::allow_escape_codes(facts.out_fd);
    if (facts.live_terminal) {
        if (const int columns = os::terminal_columns(facts.out_fd); columns > 0) facts.columns = columns;
    }
    return facts;
}

// What the console's writer keeps between two batches: the terminal's width and the live block on
// screen. Shared with the writer thread, which a console whose stream never takes its text again
// leaves behind.
struct Console::State {
    explicit State(const ConsoleFacts& facts) : facts(facts), columns(facts.columns > 0 ? facts.columns : 80)
    {
        if (facts.live_terminal) os::terminal_resized(seen_resizes);  // counts from here on
    }

    enum Kind { line = 0, end_live = 1, clear_live = 2 };

    const ConsoleFacts facts;
    std::atomic<int> columns;
    std::mutex resize_mutex;  // the writer and Console::columns() both look
    unsigned seen_resizes = 0;
    std::optional<std::string> shown_live;  // the writer's own: what the live block shows now
    std::unique_ptr<BoundedWriter> writer;

    // Asks the terminal's width again after a resize; on Windows, where no signal tells, every time.
    void refresh_columns()
    {
        std::lock_guard lock(resize_mutex);
        if (!os::terminal_resized(seen_resizes)) return;
        if (const int width = os::terminal_columns(facts.out_fd); width > 0) columns = width;
    }

    // The text for each descriptor in the order it is to be written, one stream's text together.
    std::vector<BoundedWriter::Chunk> render(const std::deque<BoundedWriter::Entry>& batch, std::uint64_t after,
                                             const std::optional<std::string>& target)
    {
        std::vector<BoundedWriter::Chunk> chunks;
        const auto add = [&](int fd, std::string_view text) -> BoundedWriter::Chunk& {
            if (chunks.empty() || chunks.back().fd != fd) chunks.push_back({fd, {}});
            chunks.back().text += text;
            return chunks.back();
        };
        const int out = facts.out_fd;
        const auto fd_of = [&](int stream) {
            return stream == static_cast<int>(Stream::out) ? facts.out_fd : facts.err_fd;
        };
        // A live block of several lines (one per device of a station) is erased from its last line
        // up; no line of it wraps, so it takes exactly as many rows as it has lines.
        const auto erase_shown = [&] {
            add(out, ERASE_LINE);
            for (auto rows = std::count(shown_live->begin(), shown_live->end(), '\n'); rows > 0; --rows)
                add(out, CURSOR_UP_ERASE);
        };
        const auto erase_live = [&] {
            if (!shown_live) return;
            erase_shown();
            shown_live.reset();
        };
        const auto draw_live = [&](const std::string& text) {
            refresh_columns();
            if (shown_live)
                erase_shown();
            else
                add(out, ERASE_LINE);
            // One column spare, so that the cursor never waits at the edge to wrap.
            const int width = std::max(columns.load() - 1, 1);
            std::string_view rest = text;
            for (bool first = true;; first = false) {
                const auto end = rest.find('\n');
                if (!first) add(out, "\n");
                add(out, fit_to_width(rest.substr(0, end), width));
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
            shown_live = text;
        };
        const auto report_losses = [&](int stream, std::uint64_t count) {
            if (count == 0) return;
            erase_live();
            add(fd_of(stream), dropped_notice(count) + "\n").reported += count;
        };
        for (const auto& entry : batch) {
            switch (entry.kind) {
                case line:
                    report_losses(entry.stream, entry.dropped_before);
                    erase_live();
                    add(fd_of(entry.stream), entry.text + "\n").lines++;
                    break;
                case end_live:
                    report_losses(static_cast<int>(Stream::out), entry.dropped_before);
                    if (!entry.text.empty() && shown_live != entry.text) draw_live(entry.text);
                    if (shown_live) add(out, "\n");
                    shown_live.reset();
                    break;
                case clear_live:
                    report_losses(static_cast<int>(Stream::out), entry.dropped_before);
                    erase_live();
                    break;
                default:
                    break;
            }
        }
        report_losses(static_cast<int>(Stream::out), after);
        if (target && shown_live != target) draw_live(*target);
        return chunks;
    }
};

Console::Console(const ConsoleFacts& facts) : state(std::make_shared<State>(facts))
{
    state->writer = std::make_unique<BoundedWriter>(
        // The writer keeps the state it draws with: a writer a stuck stream keeps outlives the console.
        [state = state](const std::deque<BoundedWriter::Entry>& batch, std::uint64_t after,
                        const std::optional<std::string>& target) { return state->render(batch, after, target); },
        [](const BoundedWriter::Chunk& chunk) {
            // A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
            static thread_local const bool kept = (os::keep_broken_pipes_from_this_thread(), true);
            (void)kept;
            return os::write_all(chunk.fd, chunk.text);
        },
        PENDING_BYTES);
    state->writer->set_patience(CLOSING_WAIT);
}

Console::~Console()
{
    end_live();
    state->writer.reset();  // written out, or left to a stream that takes nothing
}

bool Console::live_terminal() const { return state->facts.live_terminal; }

int Console::columns() const
{
    if (state->facts.live_terminal) state->refresh_columns();
    return state->columns;
}

void Console::set_columns(int columns)
{
    if (columns > 0) state->columns = columns;
}

void Console::line(Stream stream, std::string_view text)
{
    state->writer->push({State::line, static_cast<int>(stream), std::string(text)});
}

void Console::live(std::string_view text)
{
    if (state->facts.live_terminal) state->writer->set_latest(std::string(text));
}

void Console::end_live()
{
    if (state->facts.live_terminal) state->writer->end_latest(State::end_live);
}

void Console::clear_live()
{
    if (!state->facts.live_terminal) return;
    // Taken away: its entry needs no text.
    state->writer->end_latest(State::clear_live);
}

bool Console::flush(std::chrono::milliseconds limit) { return state->writer->wait_idle(limit); }
