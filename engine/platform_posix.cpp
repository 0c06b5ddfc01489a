#include "engine/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace platform {

struct ReadableFile {
    int fd;
};

void ReadableFileCloser::operator()(ReadableFile* file) const
{
    ::close(file->fd);
    delete file;
}

ReadableFileHandle open_for_reading(const std::string& path, std::string& error, bool* missing)
{
    // Non-blocking, so that a FIFO cannot hold the worker before it is seen not to be a file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (missing != nullptr) *missing = errno == ENOENT || errno == ENOTDIR;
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
    return true;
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

int open_for_appending(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

void close_fd(int fd) { ::close(fd); }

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

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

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
