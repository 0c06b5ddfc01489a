/*
 * Asks the terminal about itself and turns signals into something ordinary code can handle. A
 * resize only raises a counter, which callers compare with the value they last saw. A stop signal
 * goes from its handler through a pipe to a detached thread, which calls the registered function
 * there, one signal at a time.
 */
#include "os/terminal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

namespace os {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

// Gives 0 when the size cannot be read, as when `fd` is no terminal.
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
    // With `seen` at 2 and the counter at 5, stores 5 and returns true once; each caller's own
    // `seen` keeps callers independent.
    return std::exchange(seen, now) != now;
}

// The mask is per thread: a write here to a broken pipe fails with EPIPE instead of ending the
// process.
void keep_broken_pipes_from_this_thread()
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

void use_utf8_console() {}

int signal_number(StopSignal signal)
{
    switch (signal) {
        case StopSignal::interrupt:
            return SIGINT;
        case StopSignal::terminate:
            return SIGTERM;
        case StopSignal::hangup:
            break;
    }
    return SIGHUP;
}

namespace {

// The signal handler only writes the signal's number into a pipe; a thread reads it and calls the
// handler, so that the handler may do what ordinary code does.
int signal_pipe[2] = {-1, -1};
void (*stop_handler)(StopSignal) = nullptr;

void on_stop_signal(int number)
{
    // The write may change errno under the code that was interrupted.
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
    // The function and the pipe must be in place before the signals are caught; without a pipe,
    // their dispositions stay unchanged.
    stop_handler = handler;
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    std::thread(read_stop_signals).detach();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
}

}  // namespace os
