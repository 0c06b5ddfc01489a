// The engine's one seam to the operating system: everything that is not the same on POSIX
// systems and on Windows. platform_posix.cpp and platform_windows.cpp implement it; nothing else
// in the engine or the command-line flasher calls the system directly.
#pragma once

#include <cstdint>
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
};

// Opens the file at `path` (UTF-8) for reading without waiting for a writer (a FIFO, a device).
// Null with `error` set when it cannot be opened.
ReadableFileHandle open_for_reading(const std::string& path, std::string& error);
bool file_facts(ReadableFile& file, FileFacts& facts, std::string& error);
// Reads up to `size` bytes: how many were read, 0 at the end of the file, -1 on an error.
long long read_some(ReadableFile& file, std::uint8_t* into, std::size_t size, std::string& error);

// A UTF-8 path as the file system's own path (wide characters on Windows).
std::filesystem::path path_from_utf8(const std::string& path);
std::string utf8_from_path(const std::filesystem::path& path);

// Creates `path` for writing, in binary mode; fails if it exists already. A file descriptor, or
// -1 when it cannot.
int create_new_file(const std::filesystem::path& path);

// Writes all of `text` to the file descriptor, blocking until it is taken; false on an error.
bool write_all(int fd, std::string_view text);
void close_fd(int fd);

// The descriptors of standard output and standard error.
inline constexpr int STDOUT_FD = 1;
inline constexpr int STDERR_FD = 2;

// The local time of day for `when`.
std::tm local_time(std::time_t when);

// Where per-user state is kept: $XDG_STATE_HOME, else ~/.local/state; %LOCALAPPDATA% on
// Windows. Empty when the environment names no such place.
std::filesystem::path user_state_directory();

// A write to a pipe whose reader has gone fails instead of ending the process.
void ignore_broken_pipes();

// Whether `stream` is a terminal.
bool is_terminal(std::FILE* stream);

// Makes the console show UTF-8 text (Windows); nothing elsewhere.
void use_utf8_console();

// The command line as UTF-8 texts (from the wide command line on Windows).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Calls `handler` on every Ctrl-C (SIGINT, or the console's Ctrl-C and Ctrl-Break). The handler
// may run on any thread or inside a signal handler: it must only touch atomics.
void on_interrupt(void (*handler)());

}  // namespace platform
