#include "cli/console.h"

#include "engine/platform.h"
#include "engine/wide_text.h"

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
constexpr std::string_view ELLIPSIS = "\xe2\x80\xa6";     // U+2026
constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";  // U+FFFD, for a byte that is not UTF-8

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// The columns a code point takes: none for controls, combining marks and zero-width characters,
// two for the wide East Asian ones, one for the rest (every script of the 14 languages).
int code_point_width(char32_t c)
{
    if (c < 0x20 || in(c, 0x7F, 0x9F)) return 0;
    if (in(c, 0x0300, 0x036F) || in(c, 0x0483, 0x0489) || in(c, 0x0591, 0x05BD) || in(c, 0x0610, 0x061A) ||
        in(c, 0x064B, 0x065F) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) || in(c, 0x200B, 0x200F) ||
        in(c, 0x202A, 0x202E) || in(c, 0x2060, 0x2064) || in(c, 0x20D0, 0x20FF) || in(c, 0xFE00, 0xFE0F) ||
        in(c, 0xFE20, 0xFE2F) || c == 0xFEFF)
        return 0;
    if (in(c, 0x1100, 0x115F) || in(c, 0x2E80, 0x303E) || in(c, 0x3041, 0xA4CF) || in(c, 0xAC00, 0xD7A3) ||
        in(c, 0xF900, 0xFAFF) || in(c, 0xFE30, 0xFE4F) || in(c, 0xFF00, 0xFF60) || in(c, 0xFFE0, 0xFFE6) ||
        in(c, 0x1F300, 0x1F64F) || in(c, 0x1F900, 0x1F9FF) || in(c, 0x20000, 0x3FFFD))
        return 2;
    return 1;
}

std::string dropped_notice(std::uint64_t count) { return "[" + std::to_string(count) + " lines dropped]"; }

}  // namespace

int display_width(std::string_view text)
{
    int width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8(text, at);
        width += c.valid ? code_point_width(c.value) : 1;  // shown as U+FFFD
        at += c.length;
    }
    return width;
}

std::string fit_to_width(std::string_view text, int columns)
{
    if (columns <= 0) return {};
    const bool fits = display_width(text) <= columns;
    const int room = fits ? columns : columns - 1;  // one column for the "…"
    std::string fitted;
    int width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8(text, at);
        const int w = c.valid ? code_point_width(c.value) : 1;
        if (width + w > room) break;  // a combining mark (no width) stays with the character before it
        fitted += c.valid ? text.substr(at, c.length) : REPLACEMENT;
        width += w;
        at += c.length;
    }
    if (!fits) fitted += ELLIPSIS;
    return fitted;
}

ConsoleFacts console_facts_of_process()
{
    ConsoleFacts facts;
    facts.out_fd = platform::STDOUT_FD;
    facts.err_fd = platform::STDERR_FD;
    const char* term = std::getenv("TERM");
    facts.live_terminal = platform::is_terminal(facts.out_fd) && term != nullptr && *term != '\0' &&
                          std::strcmp(term, "dumb") != 0 && platform::allow_escape_codes(facts.out_fd);
    if (facts.live_terminal) {
        if (const int columns = platform::terminal_columns(facts.out_fd); columns > 0) facts.columns = columns;
    }
    return facts;
}

// The queue between the callers and the writer thread. The writer keeps it (a shared pointer) for
// as long as it runs, so that a Console whose stream never takes its text again can still go.
struct ConsoleQueue {
    explicit ConsoleQueue(const ConsoleFacts& facts) : facts(facts), columns(facts.columns > 0 ? facts.columns : 80)
    {
        if (facts.live_terminal) platform::terminal_resized(seen_resizes);  // counts from here on
    }

    enum class Kind { line, end_live, clear_live };
    struct Entry {
        Kind kind = Kind::line;
        Stream stream = Stream::out;
        std::string text;                  // a line, or the live line that end_live keeps
        std::uint64_t dropped_before = 0;  // lines dropped just before this entry
    };

    const ConsoleFacts facts;
    std::atomic<int> columns;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> queue;
    std::size_t pending_bytes = 0;
    std::uint64_t dropped_waiting = 0;       // dropped since the last queued entry
    std::optional<std::string> wanted_live;  // the live line once the queue is written
    bool live_changed = false;               // wanted_live is not drawn yet
    bool writing = false;
    bool stopping = false;

    std::mutex resize_mutex;  // the writer and Console::columns() both look
    unsigned seen_resizes = 0;

    // The writer thread's own.
    std::optional<std::string> shown_live;  // what the live line shows now
    std::uint64_t unreported = 0;           // lost lines whose notice is not written yet

    // Asks the terminal's width again after a resize; on Windows, where no signal tells, every time.
    void refresh_columns()
    {
        std::lock_guard lock(resize_mutex);
        if (!platform::terminal_resized(seen_resizes)) return;
        if (const int width = platform::terminal_columns(facts.out_fd); width > 0) columns = width;
    }

    bool idle() const { return queue.empty() && !writing && !live_changed && dropped_waiting == 0; }

    // Queues an entry unless the queue is full; called with the mutex held.
    void push(Entry entry)
    {
        const std::size_t size = entry.text.size() + 1;
        if (pending_bytes + size > PENDING_BYTES) {
            dropped_waiting++;
            return;
        }
        entry.dropped_before = dropped_waiting;
        dropped_waiting = 0;
        pending_bytes += size;
        queue.push_back(std::move(entry));
    }

    void run();
};

void ConsoleQueue::run()
{
    // A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
    platform::keep_broken_pipes_from_this_thread();
    // The text for each descriptor in the order it is to be written; one stream's text together.
    struct Chunk {
        int fd;
        std::string text;
        std::uint64_t lines = 0;    // whole lines in it
        std::uint64_t notices = 0;  // lost lines its notices report
    };
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !queue.empty() || live_changed || dropped_waiting > 0; });
        if (queue.empty() && !live_changed && dropped_waiting == 0) return;  // stopping, and nothing is left
        std::deque<Entry> batch;
        batch.swap(queue);
        pending_bytes = 0;
        const std::uint64_t trailing = dropped_waiting;
        dropped_waiting = 0;
        const std::optional<std::string> target = wanted_live;
        live_changed = false;
        writing = true;
        lock.unlock();

        std::vector<Chunk> chunks;
        const auto add = [&](int fd, std::string_view text) -> Chunk& {
            if (chunks.empty() || chunks.back().fd != fd) chunks.push_back({fd, {}});
            chunks.back().text += text;
            return chunks.back();
        };
        const int out = facts.out_fd;
        const auto fd_of = [&](Stream stream) { return stream == Stream::out ? facts.out_fd : facts.err_fd; };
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
        const auto report_losses = [&](Stream stream, std::uint64_t count) {
            if (count == 0) return;
            erase_live();
            Chunk& chunk = add(fd_of(stream), dropped_notice(count) + "\n");
            chunk.notices += count;
        };
        for (const Entry& entry : batch) {
            unreported += entry.dropped_before;
            switch (entry.kind) {
                case Kind::line: {
                    report_losses(entry.stream, unreported);
                    unreported = 0;
                    erase_live();
                    Chunk& chunk = add(fd_of(entry.stream), entry.text + "\n");
                    chunk.lines++;
                    break;
                }
                case Kind::end_live:
                    if (!entry.text.empty() && shown_live != entry.text) draw_live(entry.text);
                    if (shown_live) add(out, "\n");
                    shown_live.reset();
                    break;
                case Kind::clear_live:
                    erase_live();
                    break;
            }
        }
        report_losses(Stream::out, unreported + trailing);
        unreported = 0;
        if (target && shown_live != target) draw_live(*target);

        for (const Chunk& chunk : chunks) {
            if (!platform::write_all(chunk.fd, chunk.text)) unreported += chunk.lines + chunk.notices;
        }

        lock.lock();
        writing = false;
        changed.notify_all();
    }
}

struct Console::State {
    std::shared_ptr<ConsoleQueue> queue;
    std::thread writer;
};

Console::Console(const ConsoleFacts& facts) : state(std::make_unique<State>())
{
    state->queue = std::make_shared<ConsoleQueue>(facts);
    state->writer = std::thread([queue = state->queue] { queue->run(); });
}

Console::~Console()
{
    end_live();
    flush(CLOSING_WAIT);
    ConsoleQueue& q = *state->queue;
    bool stuck;
    {
        std::lock_guard lock(q.mutex);
        q.stopping = true;
        stuck = !q.idle();
    }
    q.changed.notify_all();
    // A stream that takes nothing (a paused terminal) keeps its writer; the process ends it.
    if (stuck)
        state->writer.detach();
    else
        state->writer.join();
}

bool Console::live_terminal() const { return state->queue->facts.live_terminal; }

int Console::columns() const
{
    ConsoleQueue& q = *state->queue;
    if (q.facts.live_terminal) q.refresh_columns();
    return q.columns;
}

void Console::set_columns(int columns)
{
    if (columns > 0) state->queue->columns = columns;
}

void Console::line(Stream stream, std::string_view text)
{
    ConsoleQueue& q = *state->queue;
    {
        std::lock_guard lock(q.mutex);
        q.push({ConsoleQueue::Kind::line, stream, std::string(text)});
    }
    q.changed.notify_all();
}

void Console::live(std::string_view text)
{
    ConsoleQueue& q = *state->queue;
    if (!q.facts.live_terminal) return;
    {
        std::lock_guard lock(q.mutex);
        q.wanted_live = std::string(text);
        q.live_changed = true;
    }
    q.changed.notify_all();
}

void Console::end_live()
{
    ConsoleQueue& q = *state->queue;
    if (!q.facts.live_terminal) return;
    {
        std::lock_guard lock(q.mutex);
        if (!q.wanted_live) return;  // none, or already ended or cleared
        q.push({ConsoleQueue::Kind::end_live, Stream::out, *q.wanted_live});
        q.wanted_live.reset();
    }
    q.changed.notify_all();
}

void Console::clear_live()
{
    ConsoleQueue& q = *state->queue;
    if (!q.facts.live_terminal) return;
    {
        std::lock_guard lock(q.mutex);
        if (!q.wanted_live) return;
        q.push({ConsoleQueue::Kind::clear_live, Stream::out, {}});
        q.wanted_live.reset();
    }
    q.changed.notify_all();
}

bool Console::flush(std::chrono::milliseconds limit)
{
    ConsoleQueue& q = *state->queue;
    std::unique_lock lock(q.mutex);
    return q.changed.wait_for(lock, limit, [&q] { return q.idle(); });
}
