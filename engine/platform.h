// The engine's one seam to the operating system: everything that is not the same on POSIX
// systems and on Windows. platform_posix.cpp and platform_windows.cpp implement it; nothing else
// in the engine or the command-line flasher calls the system directly.
#pragma once

#include <cstdint>
#include <functional>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file open for reading, in binary mode.
struct ReadableFile;
struct ReadableFileCloser {
    void operator()(ReadableFile* file) const;
};
using ReadableFileHandle = std::unique_ptr<ReadableFile, ReadableFileCloser>;

struct FileFacts {
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // the time of its last change, in nanoseconds since 1970 (UTC)
};

// Why a file would not open: there is no such file, it is a folder (which Windows will not open
// for reading), or another reason, which `error` gives.
enum class OpenFailure { other, missing, folder };

// Opens the file at `path` (UTF-8) for reading without waiting for a writer (a FIFO, a device).
// Null with `error` set, and `why` when given, when it cannot be opened.
ReadableFileHandle open_for_reading(const std::string& path, std::string& error, OpenFailure* why = nullptr);
bool file_facts(ReadableFile& file, FileFacts& facts, std::string& error);
// Reads from the start of the file again.
bool rewind(ReadableFile& file, std::string& error);
// Reads up to `size` bytes: how many were read, 0 at the end of the file, -1 on an error.
long long read_some(ReadableFile& file, std::uint8_t* into, std::size_t size, std::string& error);

// A UTF-8 path as the file system's own path (wide characters on Windows).
std::filesystem::path path_from_utf8(const std::string& path);
// The reverse; never fails: what does not convert becomes U+FFFD.
std::string utf8_from_path(const std::filesystem::path& path);

// Opens the file at `path` (UTF-8) for appending, in binary mode, creating it (0644) when it
// is missing; not inherited by child processes. Never waits for a reader: a FIFO that nobody
// reads fails at once. A file descriptor, or -1 with `error` set.
int open_for_appending(const std::string& path, std::string& error);

// Appends `line` and a newline to the regular file at `path` (created, 0644, when missing) whole
// or not at all: a write that fails part-way (a full disk, the file-size limit) takes the file
// back to where the line began. Appenders of this kind take turns. Anything but a regular file
// is refused, and nothing waits for a reader. False, with the reason, when nothing was added;
// `torn` then says the file may have been left ending in part of the line.
bool append_whole_line(const std::string& path, std::string_view line, std::string& error, bool* torn = nullptr);

// Writes all of `text` to the file descriptor, blocking until it is taken; false on an error,
// with its reason in `error` when given.
bool write_all(int fd, std::string_view text, std::string* error = nullptr);
void close_fd(int fd);
// Waits until what was written to `fd` is on the disk; false on an error, with its reason.
bool sync_fd(int fd, std::string* error = nullptr);

// The descriptors of standard output and standard error.
inline constexpr int STDOUT_FD = 1;
inline constexpr int STDERR_FD = 2;

// The local time of day for `when`.
std::tm local_time(std::time_t when);

// Opens /dev/null onto each of standard input, output and error that is closed, so that no file
// the program opens later (a device among them) takes its number and receives text meant for the
// console. First thing at start, before any other thread or file exists.
void ensure_standard_descriptors();

// A write to a pipe whose reader has gone, or beyond the file-size limit, fails instead of ending
// the process.
void ignore_file_signals();

// Whether the descriptor is a terminal (a console on Windows).
bool is_terminal(int fd);

// The width in columns of the terminal behind `fd`, or 0 when it is none.
int terminal_columns(int fd);

// Lets escape codes through to the terminal behind `fd` (a Windows console takes them only once
// asked); false when it cannot take them.
bool allow_escape_codes(int fd);

// Whether the terminal may have been resized since `seen` was last updated by this call: SIGWINCH
// is counted from the first call on. Windows has no such signal: always true there, so the
// width is asked every time.
bool terminal_resized(unsigned& seen);

// This thread's writes to a pipe whose reader has gone fail with EPIPE rather than raising
// SIGPIPE, whatever the rest of the process chose.
void keep_broken_pipes_from_this_thread();

// Makes the console show UTF-8 text (Windows); nothing elsewhere.
void use_utf8_console();

// The command line as UTF-8 texts (from the wide command line on Windows).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The signals that ask halvex-flash to stop: Ctrl-C (SIGINT; the console's Ctrl-C and
// Ctrl-Break), SIGTERM (a service manager, a CI time-out; Windows' log-off and shutdown) and SIGHUP
// (the terminal has gone; the console window closed).
enum class StopSignal { interrupt, terminate, hangup };

// Calls `handler` for each of those signals, one at a time, on a thread of its own, never inside
// a signal handler: it may take locks and write. Call once, early.
void watch_stop_signals(void (*handler)(StopSignal signal));

// Around a call that opens a device: forget the last system error, then ask whether the call
// failed because the system refused this user access (errno EACCES or EPERM; on Windows
// ERROR_ACCESS_DENIED).
void clear_last_error();
bool last_error_was_access_denied();

}  // namespace platform
