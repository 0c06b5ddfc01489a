// The console trace: one plain English line per event, for whoever runs the updater from a
// terminal. Lines are handed to writer threads, so nothing the console or a disk does can hold up
// a transfer. Nothing is written to a file unless the program is told to (halvex-flash --log).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

// Whether the console trace is written; a compiled-in switch.
inline constexpr bool DEBUG = true;

// Where the trace is shown.
enum class TraceConsole { standard_output, standard_error, none };

struct TraceOptions {
    TraceConsole console = TraceConsole::standard_output;
    // When set, console lines go here instead of to a descriptor (halvex-flash puts them above
    // its live line); called on the thread that writes the line, so it must not block.
    std::function<void(std::string_view line)> console_hook;
    // A file (UTF-8 path) that takes every line as well, created or appended to by the log's own
    // writer thread; empty: none.
    std::string log_file;
    // Called once, on the log's writer thread, when the log file cannot be opened or written;
    // with a line that says what went wrong. The trace goes on without the file.
    std::function<void(const std::string& problem)> log_failed;
};

// Chooses where the trace goes; call once at start-up, before the first line. Without a call
// the trace goes to standard output only.
void start_trace_output(TraceOptions options);

// Waits up to `limit` until every line written so far has reached the console and the log, or
// been dropped; for the end of the process.
void flush_trace(std::chrono::milliseconds limit);

// Tests: every line goes to `sink` instead, at once, on the thread that writes it.
using TraceSink = void (*)(std::string_view line);
void set_trace_sink(TraceSink sink);  // nullptr restores the console and the log

void write_trace_line(std::string_view line);

// Puts `prefix` before every trace line this thread writes from now on ("[1-1] " for the device
// on port 1-1, when one program flashes several at once); empty: none, as the window writes them.
// A thread that set one sets it empty before it ends.
void set_trace_prefix_for_this_thread(std::string prefix);
constexpr std::size_t MAX_TRACE_PREFIX = 256;

// The local wall-clock time of day as HH:MM:SS (24-hour).
std::string local_time_hhmmss();

// Writes its arguments separated by single spaces and ended by a newline, when DEBUG is on.
template <typename... Args>
void debug_print(const Args&... args)
{
    if constexpr (DEBUG) {
        std::ostringstream line;
        bool first = true;
        ((line << (first ? "" : " ") << args, first = false), ...);
        write_trace_line(line.str());
    }
}
