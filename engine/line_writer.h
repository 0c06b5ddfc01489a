// A thread that writes text for its callers through a bounded queue, so that whoever hands it a
// line never waits for it: a terminal paused with Ctrl-S, a pipe nobody reads, a slow or full
// disk. What does not fit is dropped and counted, and a line says so once the stream takes text
// again. It writes to descriptors directly, taking no lock that another thread's standard I/O
// could need. The trace's console and log and halvex-flash's console each have one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class BoundedWriter {
public:
    // What a caller queues: a line of text for a stream, or an instruction of the owner's kind.
    struct Entry {
        int kind = 0;
        int stream = 0;
        std::string text;
        std::uint64_t dropped_before = 0;  // lines dropped (or refused) just before this one
    };
    // What the writer writes: text for one descriptor, with the lines it holds and the lost lines
    // its stand-ins report, which are lost again when the descriptor refuses the text.
    struct Chunk {
        int fd = -1;
        std::string text;
        std::uint64_t lines = 0;
        std::uint64_t reported = 0;
    };
    // Turns a batch into chunks, on the writer's thread (it may keep state of its own): `after` lines
    // were dropped after the batch's last entry; `latest`, when set, is the coalesced value set since
    // the last batch.
    using Render = std::function<std::vector<Chunk>(const std::deque<Entry>& batch, std::uint64_t after,
                                                    const std::optional<std::string>& latest)>;
    // Writes one chunk; false when the stream refused it.
    using Write = std::function<bool(const Chunk& chunk)>;

    BoundedWriter(Render render, Write write, std::size_t max_pending_bytes);
    // Writes what waits, then stops; a stream that takes nothing within `patience` keeps its
    // writer, which the process's end takes away.
    ~BoundedWriter();
    BoundedWriter(const BoundedWriter&) = delete;
    BoundedWriter& operator=(const BoundedWriter&) = delete;

    // Queues an entry; never blocks on the stream. False when it was dropped for want of room.
    bool push(Entry entry);
    // Sets the coalesced value (the console's live line): only the latest waits.
    void set_latest(std::string value);
    // When a coalesced value is set, queues an entry of `kind` with it as its text and sets none
    // (the console's live line ended or taken away); false when none was set.
    bool end_latest(int kind);

    // Waits up to `limit` until everything handed over so far is written or counted as dropped.
    bool wait_idle(std::chrono::milliseconds limit);
    std::uint64_t dropped() const;  // lines dropped so far, for any reason

    void set_patience(std::chrono::milliseconds patience) { this->patience = patience; }

private:
    struct State;
    std::shared_ptr<State> shared;
    std::chrono::milliseconds patience{std::chrono::hours(24)};
    std::thread thread;
};

// A writer of plain lines to the descriptor `open` gives, called on the writer's own thread before
// the first line is written (negative: every line is dropped); it is not closed here. At most
// `max_pending_bytes` of text wait; "[N trace lines dropped]" stands in for lines lost. With
// `give_up`, the first text the descriptor refuses ends the writing: `give_up` is called once, on
// the writer's thread, with the system's reason, and every line after is dropped (a full disk is
// not retried line by line).
class LineWriter {
public:
    LineWriter(std::function<int()> open, std::size_t max_pending_bytes,
               std::function<void(const std::string& reason)> give_up = nullptr);

    // Queues a line (the newline is added); never blocks on the stream.
    void push(std::string_view line);
    bool wait_idle(std::chrono::milliseconds limit) { return writer.wait_idle(limit); }
    std::uint64_t dropped() const { return writer.dropped(); }

private:
    struct Stream {
        std::function<int()> open;
        std::function<void(const std::string& reason)> give_up;
        int fd = -1;
    };
    std::shared_ptr<Stream> stream;
    BoundedWriter writer;
};

// The text of the line that stands in for `count` dropped lines of the trace.
std::string dropped_lines_text(std::uint64_t count);
