#include "engine/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

struct ReadableFile {
    int fd;
};

void ReadableFileCloser::operator()(ReadableFile* file) const
{
    ::close(file->fd);
    delete file;
}

ReadableFileHandle open_for_reading(const std::string& path, std::string& error, OpenFailure* why)
{
    // Non-blocking, so that a FIFO cannot hold the worker before it is seen not to be a file. A
    // folder opens, and is then seen not to be a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (why != nullptr) *why = errno == ENOENT || errno == ENOTDIR ? OpenFailure::missing : OpenFailure::other;
        error = std::strerror(errno);
        return nullptr;
    }
    return ReadableFileHandle(new ReadableFile{fd});
}

bool file_facts(ReadableFile& file, FileFacts& facts, std::string& error)
{
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    facts.regular = S_ISREG(info.st_mode);
    facts.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // The later of its data's and its inode's change: a write moves both.
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    facts.modified = std::max(ns(info.st_mtim), ns(info.st_ctim));
    return true;
}

bool rewind(ReadableFile& file, std::string& error)
{
    if (::lseek(file.fd, 0, SEEK_SET) == 0) return true;
    error = std::strerror(errno);
    return false;
}

long long read_some(ReadableFile& file, std::uint8_t* into, std::size_t size, std::string& error)
{
    for (;;) {
        const ssize_t got = ::read(file.fd, into, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        error = std::strerror(errno);
        return -1;
    }
}

std::filesystem::path path_from_utf8(const std::string& path) { return std::filesystem::path(path); }

std::string utf8_from_path(const std::filesystem::path& path) { return path.string(); }

namespace {

// Opens for appending without waiting for a FIFO's reader, then lets writes wait as usual.
int open_appending(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = errno == ENXIO ? "a FIFO that nobody reads" : std::strerror(errno);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Takes the file's lock for one line, trying for a few seconds: another appender holds it only
// for as long as one line takes, and a program that keeps it must not hold up the station.
bool take_turn(int fd, std::string& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
        ::usleep(50'000);
    }
    error = "another program keeps the file locked";
    return false;
}

}  // namespace

int open_for_appending(const std::string& path, std::string& error) { return open_appending(path, error); }

bool append_whole_line(const std::string& path, std::string_view line, std::string& error, bool* torn)
{
    if (torn != nullptr) *torn = false;
    const int fd = open_appending(path, error);
    if (fd < 0) return false;
    struct stat info {};
    bool added = false;
    if (::fstat(fd, &info) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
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

void close_fd(int fd) { ::close(fd); }

bool sync_fd(int fd, std::string* error)
{
    if (::fsync(fd) == 0) return true;
    if (error != nullptr) *error = std::strerror(errno);
    return false;
}

bool write_all(int fd, std::string_view text, std::string* error)
{
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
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

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int terminal_columns(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool allow_escape_codes(int) { return true; }

namespace {

std::atomic<unsigned> resizes{0};  // the handler only counts

void on_resize(int) { resizes.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

bool terminal_resized(unsigned& seen)
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = on_resize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &action, nullptr);
    });
    const unsigned now = resizes.load(std::memory_order_relaxed);
    return std::exchange(seen, now) != now;
}

void keep_broken_pipes_from_this_thread()
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

void use_utf8_console() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

namespace {

// The signal handler only writes the signal's number into a pipe; a thread reads it and calls the
// handler, so that the handler may do what ordinary code does.
int signal_pipe[2] = {-1, -1};
void (*stop_handler)(StopSignal) = nullptr;

void on_stop_signal(int number)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

void read_stop_signals()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(signal_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        stop_handler(byte == SIGINT    ? StopSignal::interrupt
                     : byte == SIGTERM ? StopSignal::terminate
                                       : StopSignal::hangup);
    }
}

}  // namespace

void watch_stop_signals(void (*handler)(StopSignal signal))
{
    stop_handler = handler;
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    std::thread(read_stop_signals).detach();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
}

void clear_last_error() { errno = 0; }

bool last_error_was_access_denied() { return errno == EACCES || errno == EPERM; }

}  // namespace platform
