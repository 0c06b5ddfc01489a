// The console trace: one plain English line per event on standard output, for whoever runs
// the updater from a terminal.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

// Whether the console trace is written; a compiled-in switch.
inline constexpr bool DEBUG_TRACE = true;

// Where finished lines go; standard output unless a test captures them.
using TraceSink = void (*)(std::string_view line);
void set_trace_sink(TraceSink sink);  // nullptr restores standard output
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
