// The system's platform functions: files and descriptors, the process's standard descriptors and
// the signals files raise, the time of day, the command line and the machine's name.
// os/linux and os/windows implement it, as they implement the other headers of os/, one concern
// each; nothing outside os/ calls the system directly.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace os {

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

// Opens the file at `path` (UTF-8) for reading without waiting for a writer (a FIFO, a device).
// Null with `error` set when it cannot be opened: no_such_file_or_directory for a file that is not
// there, is_a_directory for a folder (which Windows will not open for reading).
ReadableFileHandle open_for_reading(const std::string& path, std::error_code& error);
bool file_facts(ReadableFile& file, FileFacts& facts, std::error_code& error);
// Reads from the start of the file again.
bool rewind(ReadableFile& file, std::error_code& error);
// Reads up to `size` bytes: how many were read, 0 at the end of the file, -1 on an error.
long long read_some(ReadableFile& file, std::uint8_t* into, std::size_t size, std::error_code& error);

// A UTF-8 path as the file system's own path (wide characters on Windows).
std::filesystem::path path_from_utf8(const std::string& path);
// The reverse; never fails: what does not convert becomes U+FFFD.
std::string utf8_from_path(const std::filesystem::path& path);

// Opens the file at `path` (UTF-8) for appending, in binary mode, creating it (0644) when it
// is missing; not inherited by child processes. Never waits for a reader: a FIFO that nobody
// reads fails at once. A file descriptor, or -1 with `error` set.
int open_for_appending(const std::string& path, std::error_code& error);

// Appends `line` and a newline to the regular file at `path` (created, 0644, when missing) whole
// or not at all: a write that fails part-way (a full disk, the file-size limit) takes the file
// back to where the line began. Appenders of this kind take turns. Anything but a regular file
// is refused, and nothing waits for a reader. False, with the reason, when nothing was added;
// `torn` then says the file may have been left ending in part of the line.
bool append_whole_line(const std::string& path, std::string_view line, std::error_code& error, bool* torn = nullptr);

// Replaces the file at `path` (UTF-8) with `contents` whole: written to a new file beside it
// (".NAME.PID.tmp", which a reader of NAME's kind passes over), then renamed over it, so that a
// reader sees the old file or the new one, never a part. The new file is 0644. False, with the
// reason, when the file stays as it was.
bool replace_file(const std::string& path, std::string_view contents, std::error_code& error);

// Writes all of `text` to the file descriptor, blocking until it is taken; false on an error.
bool write_all(int fd, std::string_view text, std::error_code* error = nullptr);
void close_fd(int fd);
// Waits until what was written to `fd` is on the disk.
bool sync_fd(int fd, std::error_code* error = nullptr);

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

// The command line as UTF-8 texts (from the wide command line on Windows).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// This machine's name.
std::string host_name();

// Whether this user may open the device node at `path` for reading and writing now, by its
// permissions alone (nothing is opened); true when that cannot be told (no such node, Windows).
bool may_open_now(const std::string& path);

// Around a call that opens a device: forget the last system error, then ask whether the call
// failed because the system refused this user access (errno EACCES or EPERM; on Windows
// ERROR_ACCESS_DENIED).
void clear_last_error();
bool last_error_was_access_denied();

}  // namespace os
