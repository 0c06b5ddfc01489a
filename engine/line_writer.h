// A thread that writes lines of text to a file descriptor, so that whoever hands it a line never
// waits for it: a terminal paused with Ctrl-S, a pipe nobody reads, a slow or full disk. It writes
// to the descriptor directly, taking no lock that another thread's standard I/O could need.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class LineWriter {
public:
    // Writes to the descriptor `open` gives, called on the writer's own thread before the first
    // line is written (negative: every line is dropped); it is not closed here. At most
    // `max_pending_bytes` of text wait; lines beyond that are dropped and counted, and
    // "[N trace lines dropped]" is written in their place once the descriptor takes text again. A
    // line it refuses counts as dropped too. With `give_up`, the first text the descriptor refuses
    // ends the writing: `give_up` is called once, on the writer's thread, with the system's reason,
    // and every line after is dropped (a full disk is not retried line by line).
    LineWriter(std::function<int()> open, std::size_t max_pending_bytes,
               std::function<void(const std::string& reason)> give_up = nullptr);
    ~LineWriter();  // writes what waits, then stops
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues a line (the newline is added); never blocks on the stream.
    void push(std::string_view line);

    // Waits up to `limit` until every line pushed so far has been written or counted as dropped.
    bool wait_idle(std::chrono::milliseconds limit);

    std::uint64_t dropped() const;  // lines dropped so far, for any reason

private:
    struct Entry {
        std::string line;
        std::uint64_t dropped_before = 0;  // lines dropped just before this one
    };
    void run();
    bool write_text(const std::string& text);

    std::function<int()> open;
    std::function<void(const std::string& reason)> give_up;
    int fd = -1;  // the writer thread's own
    const std::size_t max_pending_bytes;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> queue;
    std::size_t pending_bytes = 0;
    std::uint64_t dropped_waiting = 0;  // dropped since the last queued line
    std::uint64_t dropped_total = 0;
    bool writing = false;
    bool stopping = false;
    std::thread thread;  // last: starts once the rest is made
};

// The text of the line that stands in for `count` dropped lines.
std::string dropped_lines_text(std::uint64_t count);
