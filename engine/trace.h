// The console trace: one plain English line per event, for whoever runs the updater from a
// terminal, and the same lines in a log file of the run. Lines are handed to writer threads, so
// nothing the console or the disk does can hold up a transfer.
#pragma once

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

// Whether the console trace is written; a compiled-in switch.
inline constexpr bool DEBUG_TRACE = true;

// Where the trace is shown besides its log file.
enum class TraceConsole { standard_output, standard_error, none };

// Chooses the console; call once at start-up, before the first line. Without a call the trace
// goes to standard output. The log file is made when the first line is written.
void start_trace_output(TraceConsole console);

// Waits up to `limit` until every line written so far has reached the console and the log, or
// been dropped; for the end of the process.
void flush_trace(std::chrono::milliseconds limit);

// This run's log file; empty before the first line, or when no log could be made.
std::filesystem::path trace_log_path();

// Tests: every line goes to `sink` instead, at once, on the thread that writes it.
using TraceSink = void (*)(std::string_view line);
void set_trace_sink(TraceSink sink);  // nullptr restores the console and the log

void write_trace_line(std::string_view line);

// The local wall-clock time of day as HH:MM:SS (24-hour).
std::string local_time_hhmmss();

// Writes its arguments separated by single spaces and ended by a newline, when DEBUG_TRACE is on.
template <typename... Args>
void debug_print(const Args&... args)
{
    if constexpr (DEBUG_TRACE) {
        std::ostringstream line;
        bool first = true;
        ((line << (first ? "" : " ") << args, first = false), ...);
        write_trace_line(line.str());
    }
}
