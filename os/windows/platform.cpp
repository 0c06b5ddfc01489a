/*
 * Carries out file, console-descriptor, clock, command-line and error-state work through the C
 * runtime and Win32. Paths and names come in and go out as UTF-8 and are widened just before a
 * system call. Failures travel by two routes that must not be mixed: C runtime calls leave their
 * reason in errno, Win32 calls in GetLastError, and each has to be read before another call
 * replaces it. Appending builds on open_for_appending, write_all and sync_fd under a file lock,
 * while replacing works on raw handles and ends in a rename.
 */
#include "os/platform.h"

#include "os/errors.h"
#include "os/text.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <cstdlib>

namespace os {

// Call it straight after the Win32 call that failed; a later call, even a cleanup one, may
// overwrite the code.
std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

struct ReadableFile {
    int fd;
};

void ReadableFileCloser::operator()(ReadableFile* file) const
{
    ::_close(file->fd);
    delete file;
}

ReadableFileHandle open_for_reading(const std::string& path, std::error_code& error)
{
    // Binary: in text mode the C runtime would turn CR LF into LF and stop at a 0x1A byte.
    const auto wide = path_from_utf8(path);
    const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        // A folder is refused with "Permission denied"; it is no file to read all the same.
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        error = errno_error(folder ? EISDIR : errno);
        return nullptr;
    }
    return ReadableFileHandle(new ReadableFile{fd});
}

bool file_facts(ReadableFile& file, FileFacts& facts, std::error_code& error)
{
    struct _stat64 info {};
    if (::_fstat64(file.fd, &info) != 0) {
        error = errno_error(errno);
        return false;
    }
    facts.regular = (info.st_mode & _S_IFMT) == _S_IFREG;
    // The runtime's size is signed, so a negative one counts as 0 rather than wrapping to a huge
    // value.
    facts.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // The last write, in 100 ns steps since 1601.
    FILETIME written{};
    // The descriptor still owns this handle: closing it here would break later reads.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd));
    // Subtracted while still in 100 ns steps, then scaled to nanoseconds: a stamp of
    // 116444736010000000 leaves 10000000 steps, which is 1000000000 ns, one second into 1970. If
    // the time cannot be read, `modified` keeps what the caller had and the call still succeeds.
    constexpr std::int64_t FROM_1601_TO_1970 = 116444736000000000;
    if (handle != INVALID_HANDLE_VALUE && ::GetFileTime(handle, nullptr, nullptr, &written))
        facts.modified =
            (static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime) -
             FROM_1601_TO_1970) *
            100;
    return true;
}

bool rewind(ReadableFile& file, std::error_code& error)
{
    if (::_lseeki64(file.fd, 0, SEEK_SET) == 0) return true;
    error = errno_error(errno);
    return false;
}

long long read_some(ReadableFile& file, std::uint8_t* into, std::size_t size, std::error_code& error)
{
    // _read returns an int, so a larger request could not report its count. A caller may therefore
    // get less than it asked for before the end of the file.
    const auto chunk = static_cast<unsigned>(size < INT_MAX ? size : INT_MAX);
    const int got = ::_read(file.fd, into, chunk);
    if (got < 0) error = errno_error(errno);
    return got;
}

std::filesystem::path path_from_utf8(const std::string& path)
{
    // The char8_t string makes the path constructor decode UTF-8; plain chars would be taken in
    // the active code page.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// Not path::u8string(), which throws on a name with a lone surrogate (NTFS allows one).
std::string utf8_from_path(const std::filesystem::path& path) { return utf8_from_wide(path.c_str()); }

int open_for_appending(const std::string& path, std::error_code& error)
{
    const int fd = ::_wopen(path_from_utf8(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0) error = errno_error(errno);
    return fd;
}

void close_fd(int fd) { ::_close(fd); }

bool append_whole_line(const std::string& path, std::string_view line, std::error_code& error, bool* torn)
{
    if (torn != nullptr) *torn = false;
    struct _stat64 facts {};
    // A missing file fails this query and passes on, to be created by the open below.
    if (::_wstat64(path_from_utf8(path).c_str(), &facts) == 0 && (facts.st_mode & _S_IFMT) != _S_IFREG) {
        error = make_error_code(Error::not_regular_file);
        return false;
    }
    const int fd = open_for_appending(path, error);
    if (fd < 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // Its zero offset starts the locked range at byte 0; the two MAXDWORD halves of the length
    // reach past any real end.
    OVERLAPPED whole_file{};
    bool added = false;
    // Appenders take turns on a lock of the whole file, held for one line.
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file)) {
        error = last_error();
    } else {
        // Measured only once the lock is held: earlier, another appender could still add a line,
        // and cutting back to the old end would delete it.
        const long long began = ::_lseeki64(fd, 0, SEEK_END);
        std::string whole(line);
        whole += '\n';
        added = write_all(fd, whole, &error) && sync_fd(fd, &error);
        // A failed sync is undone like a failed write. With 120 bytes before and 30 of 50 written,
        // the file is cut back to 120.
        if (!added && began >= 0 && ::_chsize_s(fd, began) != 0 && torn != nullptr) *torn = true;
        ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole_file);
    }
    ::_close(fd);
    return added;
}

bool replace_file(const std::string& path, std::string_view contents, std::error_code& error)
{
    const std::filesystem::path target = path_from_utf8(path);
    // Being in the target's own folder keeps the rename on one volume, where it needs no copying.
    const std::filesystem::path temporary = target.parent_path() / (L"." + target.filename().wstring() + L"." +
                                                                    std::to_wstring(::GetCurrentProcessId()) + L".tmp");
    ::DeleteFileW(temporary.c_str());
    // CREATE_NEW refuses an existing name, hence the delete just before, which clears a leftover
    // from an earlier process with the same id.
    const HANDLE file =
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = last_error();
        return false;
    }
    bool written = true;
    while (written && !contents.empty()) {
        DWORD wrote = 0;
        // At most 1 MiB a turn, which also fits a DWORD: 2.5 MiB goes out as 1, 1 and 0.5. Empty
        // contents skip the loop and yield an empty file.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1 << 20));
        written = ::WriteFile(file, contents.data(), chunk, &wrote, nullptr) && wrote > 0;
        if (!written) error = last_error();
        contents.remove_prefix(wrote);
    }
    ::CloseHandle(file);
    // The handle was opened without sharing, so it must be closed before this rename can succeed.
    if (written && ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    // Taken before the delete below can change it; a failed write has already stored its own
    // reason.
    if (written) error = last_error();
    ::DeleteFileW(temporary.c_str());
    return false;
}

bool sync_fd(int fd, std::error_code* error)
{
    if (::_commit(fd) == 0) return true;
    if (error != nullptr) *error = errno_error(errno);
    return false;
}

bool write_all(int fd, std::string_view text, std::error_code* error)
{
    while (!text.empty()) {
        const auto chunk = static_cast<unsigned>(text.size() < INT_MAX ? text.size() : INT_MAX);
        const int wrote = ::_write(fd, text.data(), chunk);
        if (wrote <= 0) {
            // A write of 0 bytes sets no errno, so it gets an error of its own; retrying it could
            // loop forever.
            if (error != nullptr) *error = wrote < 0 ? errno_error(errno) : make_error_code(Error::nothing_written);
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

std::string host_name()
{
    // `size` goes in as the capacity with the NUL and comes back as the length without it.
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &size) || size == 0) return "localhost";
    return utf8_from_wide(std::wstring_view(name, size));
}

bool may_open_now(const std::string&) { return true; }

void clear_last_error()
{
    // Both are reset because last_error_was_access_denied accepts either: a stale EACCES would
    // pass for a refusal.
    errno = 0;
    ::SetLastError(ERROR_SUCCESS);
}

bool last_error_was_access_denied() { return ::GetLastError() == ERROR_ACCESS_DENIED || errno == EACCES; }

}  // namespace os
