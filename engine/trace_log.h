// The trace's log files: one a run of the program, kept in the user's state directory, so that a
// user who started the updater from the desktop can send the trace to support.
#pragma once

#include <ctime>
#include <filesystem>

inline constexpr int KEPT_TRACE_LOGS = 10;

// <state directory>/halvex-firmware-updater: ~/.local/state/... by default, %LOCALAPPDATA%\...
// on Windows. Empty when the environment names no state directory.
std::filesystem::path trace_log_directory();

// Creates a new log file in `directory`, named by the local time `start`
// ("2026-12-20_14-03-27.log", with "-2" and so on after it when that name is taken), and removes
// the oldest logs beyond the last KEPT_TRACE_LOGS. Its file descriptor, or -1 when it cannot be made.
int create_trace_log(const std::filesystem::path& directory, std::time_t start, std::filesystem::path& created);
