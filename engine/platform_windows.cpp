#include "engine/platform.h"

#include "engine/wide_text.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {

struct ReadableFile {
    int fd;
};

void ReadableFileCloser::operator()(ReadableFile* file) const
{
    ::_close(file->fd);
    delete file;
}

ReadableFileHandle open_for_reading(const std::string& path, std::string& error, OpenFailure* why)
{
    // Binary: in text mode the C runtime would turn CR LF into LF and stop at a 0x1A byte.
    const auto wide = path_from_utf8(path);
    const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        if (why != nullptr) {
            // A folder is refused with "Permission denied"; it is no file to read all the same.
            const DWORD attributes = ::GetFileAttributesW(wide.c_str());
            *why = errno == ENOENT ? OpenFailure::missing
                   : attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                       ? OpenFailure::folder
                       : OpenFailure::other;
        }
        error = std::strerror(errno);
        return nullptr;
    }
    return ReadableFileHandle(new ReadableFile{fd});
}

bool file_facts(ReadableFile& file, FileFacts& facts, std::string& error)
{
    struct _stat64 info {};
    if (::_fstat64(file.fd, &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    facts.regular = (info.st_mode & _S_IFMT) == _S_IFREG;
    facts.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // The last write, in 100 ns steps since 1601.
    FILETIME written{};
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd));
    constexpr std::int64_t FROM_1601_TO_1970 = 116444736000000000;
    if (handle != INVALID_HANDLE_VALUE && ::GetFileTime(handle, nullptr, nullptr, &written))
        facts.modified =
            (static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime) -
             FROM_1601_TO_1970) *
            100;
    return true;
}

bool rewind(ReadableFile& file, std::string& error)
{
    if (::_lseeki64(file.fd, 0, SEEK_SET) == 0) return true;
    error = std::strerror(errno);
    return false;
}

long long read_some(ReadableFile& file, std::uint8_t* into, std::size_t size, std::string& error)
{
    const auto chunk = static_cast<unsigned>(size < INT_MAX ? size : INT_MAX);
    const int got = ::_read(file.fd, into, chunk);
    if (got < 0) error = std::strerror(errno);
    return got;
}

std::filesystem::path path_from_utf8(const std::string& path)
{
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// Not path::u8string(), which throws on a name with a lone surrogate (NTFS allows one);
// WideCharToMultiByte puts U+FFFD in its place.
std::string utf8_from_path(const std::filesystem::path& path) { return utf8_from_wide(path.c_str()); }

int open_for_appending(const std::string& path, std::string& error)
{
    const int fd = ::_wopen(path_from_utf8(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

void close_fd(int fd) { ::_close(fd); }

bool append_whole_line(const std::string& path, std::string_view line, std::string& error, bool* torn)
{
    if (torn != nullptr) *torn = false;
    struct _stat64 facts {};
    if (::_wstat64(path_from_utf8(path).c_str(), &facts) == 0 && (facts.st_mode & _S_IFMT) != _S_IFREG) {
        error = "not a regular file";
        return false;
    }
    const int fd = open_for_appending(path, error);
    if (fd < 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED whole_file{};
    bool added = false;
    // Appenders take turns on a lock of the whole file, held for one line.
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file)) {
        error = "the file could not be locked (error " + std::to_string(::GetLastError()) + ")";
    } else {
        const long long began = ::_lseeki64(fd, 0, SEEK_END);
        std::string whole(line);
        whole += '\n';
        added = write_all(fd, whole, &error) && sync_fd(fd, &error);
        if (!added && began >= 0 && ::_chsize_s(fd, began) != 0 && torn != nullptr) *torn = true;
        ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole_file);
    }
    ::_close(fd);
    return added;
}

bool sync_fd(int fd, std::string* error)
{
    if (::_commit(fd) == 0) return true;
    if (error != nullptr) *error = std::strerror(errno);
    return false;
}

bool write_all(int fd, std::string_view text, std::string* error)
{
    while (!text.empty()) {
        const auto chunk = static_cast<unsigned>(text.size() < INT_MAX ? text.size() : INT_MAX);
        const int wrote = ::_write(fd, text.data(), chunk);
        if (wrote <= 0) {
            if (error != nullptr) *error = wrote < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

std::tm local_time(std::time_t when)
{
    std::tm local{};
    ::localtime_s(&local, &when);
    return local;
}

// hidapi holds a device as a Windows handle, never as a C runtime descriptor, so a device cannot
// take the number of a missing standard stream; writes to a missing one fail and are dropped.
void ensure_standard_descriptors() {}

void ignore_file_signals() {}  // Windows raises no signal for a broken pipe or a file's size

bool is_terminal(int fd) { return ::_isatty(fd) != 0; }

int terminal_columns(int fd)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(handle, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool allow_escape_codes(int fd)
{
    constexpr DWORD VIRTUAL_TERMINAL = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return true;  // not a console
    return (mode & VIRTUAL_TERMINAL) != 0 || ::SetConsoleMode(handle, mode | VIRTUAL_TERMINAL) != 0;
}

bool terminal_resized(unsigned&) { return true; }

void keep_broken_pipes_from_this_thread() {}  // Windows raises no signal for a broken pipe

void use_utf8_console() { ::SetConsoleOutputCP(CP_UTF8); }

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

namespace {

void (*stop_handler)(StopSignal) = nullptr;

// Windows calls this on a thread of its own.
BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            stop_handler(StopSignal::interrupt);
            return TRUE;
        case CTRL_CLOSE_EVENT:
            stop_handler(StopSignal::hangup);
            return TRUE;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            stop_handler(StopSignal::terminate);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void watch_stop_signals(void (*handler)(StopSignal signal))
{
    stop_handler = handler;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void clear_last_error()
{
    errno = 0;
    ::SetLastError(ERROR_SUCCESS);
}

bool last_error_was_access_denied() { return ::GetLastError() == ERROR_ACCESS_DENIED || errno == EACCES; }

}  // namespace platform
