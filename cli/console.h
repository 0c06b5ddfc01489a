// halvex-flash's own output to standard output and standard error, written by a thread of its
// own through a bounded queue, so that a paused terminal (Ctrl-S), a pipe nobody reads or a slow
// file never holds up the run that reports into it. On a terminal it keeps one live line,
// redrawn in place, and puts every other line (trace lines included) on a line of its own above
// it. By hand: a terminal library (curses) would take the whole screen over, where this needs
// two escape codes and must never block.
#pragma once

#include "engine/utf8_text.h"  // display_width, fit_to_width

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

enum class Stream { out, err };

// What the console's output goes to.
struct ConsoleFacts {
    int out_fd = 1;
    int err_fd = 2;
    // Whether standard output is a terminal that takes escape codes (not TERM=dumb): only then is
    // there a live line.
    bool live_terminal = false;
    int columns = 80;  // the terminal's width at start, when live_terminal
};

// The facts of this process's standard output and standard error (a terminal, TERM, its width).
ConsoleFacts console_facts_of_process();

class Console {
public:
    explicit Console(const ConsoleFacts& facts);
    ~Console();  // writes what waits (for a moment at most), then stops
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool live_terminal() const;
    int columns() const;            // the terminal's width now (follows SIGWINCH)
    void set_columns(int columns);  // a width for output that is no real terminal (tests)

    // A whole line (the newline is added). On a terminal it goes above the live line, which is
    // redrawn after it.
    void line(Stream stream, std::string_view text);
    // Replaces the live line with `text`; nothing when there is no live terminal. Redraws are
    // coalesced: only the latest waits. `text` may hold several lines, separated by '\n': a live
    // block, each of its lines fitted to the width.
    void live(std::string_view text);
    // Keeps the live line where it is, as an ordinary line, and starts no new one.
    void end_live();
    // Takes the live line away.
    void clear_live();

    // Waits up to `limit` until everything handed over so far is written or dropped.
    bool flush(std::chrono::milliseconds limit);

    struct State;

private:
    std::shared_ptr<State> state;
};
