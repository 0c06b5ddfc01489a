#include "os/platform.h"

#include "os/errors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>

namespace os {

std::error_code last_error() { return errno_error(errno); }

struct ReadableFile {
    int fd;
};

void ReadableFileCloser::operator()(ReadableFile* file) const
{
    ::close(file->fd);
    delete file;
}

ReadableFileHandle open_for_reading(const std::string& path, std::error_code& error)
{
    // Non-blocking, so that a FIFO cannot hold the worker before it is seen not to be a file. A
    // folder opens, and is then seen not to be a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno_error(errno == ENOTDIR ? ENOENT : errno);
        return nullptr;
    }
    return ReadableFileHandle(new ReadableFile{fd});
}

bool file_facts(ReadableFile& file, FileFacts& facts, std::error_code& error)
{
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        error = last_error();
        return false;
    }
    facts.regular = S_ISREG(info.st_mode);
    facts.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // The later of its data's and its inode's change: a write moves both.
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    facts.modified = std::max(ns(info.st_mtim), ns(info.st_ctim));
    return true;
}

bool rewind(ReadableFile& file, std::error_code& error)
{
    if (::lseek(file.fd, 0, SEEK_SET) == 0) return true;
    error = last_error();
    return false;
}

long long read_some(ReadableFile& file, std::uint8_t* into, std::size_t size, std::error_code& error)
{
    for (;;) {
        const ssize_t got = ::read(file.fd, into, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        error = last_error();
        return -1;
    }
}

std::filesystem::path path_from_utf8(const std::string& path) { return std::filesystem::path(path); }

std::string utf8_from_path(const std::filesystem::path& path) { return path.string(); }

int open_for_appending(const std::string& path, std::error_code& error)
{
    // Without waiting for a FIFO's reader; then writes wait as usual.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = errno == ENXIO ? make_error_code(Error::no_reader) : last_error();
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

// Takes the file's lock for one line, trying for a few seconds: another appender holds it only
// for as long as one line takes, and a program that keeps it must not hold up the station.
bool take_turn(int fd, std::error_code& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = last_error();
            return false;
        }
        ::usleep(50'000);
    }
    error = make_error_code(Error::file_locked);
    return false;
}

}  // namespace

bool append_whole_line(const std::string& path, std::string_view line, std::error_code& error, bool* torn)
{
    if (torn != nullptr) *torn = false;
    const int fd = open_for_appending(path, error);
    if (fd < 0) return false;
    struct stat info {};
    bool added = false;
    if (::fstat(fd, &info) != 0) {
        error = last_error();
    } else if (!S_ISREG(info.st_mode)) {
        error = make_error_code(Error::not_regular_file);
    } else if (take_turn(fd, error)) {
        const off_t began = ::lseek(fd, 0, SEEK_END);
        std::string whole(line);
        whole += '\n';
        added = write_all(fd, whole, &error) && sync_fd(fd, &error);
        if (!added && began >= 0 && ::ftruncate(fd, began) != 0 && torn != nullptr) *torn = true;
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return added;
}

bool replace_file(const std::string& path, std::string_view contents, std::error_code& error)
{
    const std::filesystem::path target(path);
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    name += std::to_string(::getpid());
    name += ".tmp";
    const std::filesystem::path temporary = target.parent_path() / name;
    // O_EXCL: never through a link or a file someone left there.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = last_error();
        return false;
    }
    ::fchmod(fd, 0644);  // readable by the collector whatever the umask
    const bool written = write_all(fd, contents, &error);
    ::close(fd);
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
    if (written) error = last_error();
    ::unlink(temporary.c_str());
    return false;
}

void close_fd(int fd) { ::close(fd); }

bool sync_fd(int fd, std::error_code* error)
{
    if (::fsync(fd) == 0) return true;
    if (error != nullptr) *error = last_error();
    return false;
}

bool write_all(int fd, std::string_view text, std::error_code* error)
{
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (error != nullptr) *error = wrote < 0 ? last_error() : make_error_code(Error::nothing_written);
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

std::tm local_time(std::time_t when)
{
    std::tm local{};
    ::localtime_r(&when, &local);
    return local;
}

void ensure_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number, which is `fd` once the ones below it are open; inherited, as a
        // standard descriptor is.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || null == fd) continue;
        ::dup2(null, fd);
        ::close(null);
    }
}

void ignore_file_signals()
{
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
}

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string host_name()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

bool may_open_now(const std::string& path) { return ::access(path.c_str(), R_OK | W_OK) == 0 || errno == ENOENT; }

void clear_last_error() { errno = 0; }

bool last_error_was_access_denied() { return errno == EACCES || errno == EPERM; }

}  // namespace os
