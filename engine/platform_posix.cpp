#include "engine/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

struct ReadableFile {
    int fd;
};

void ReadableFileCloser::operator()(ReadableFile* file) const
{
    ::close(file->fd);
    delete file;
}

ReadableFileHandle open_for_reading(const std::string& path, std::string& error)
{
    // Non-blocking, so that a FIFO cannot hold the worker before it is seen not to be a file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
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

int create_new_file(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void close_fd(int fd) { ::close(fd); }

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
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

std::filesystem::path user_state_directory()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return state;  // a relative value is to be ignored
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".local" / "state";
    return {};
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

void use_utf8_console() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

namespace {
void (*interrupt_handler)() = nullptr;
void on_sigint(int) { interrupt_handler(); }
}  // namespace

void on_interrupt(void (*handler)())
{
    interrupt_handler = handler;
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace platform
