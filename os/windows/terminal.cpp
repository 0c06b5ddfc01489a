#include "os/terminal.h"

#include <windows.h>

#include <io.h>

#include <csignal>

namespace os {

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

// The numbers a POSIX shell counts for the same stops, so that the exit statuses agree.
int signal_number(StopSignal signal)
{
    switch (signal) {
        case StopSignal::interrupt:
            return 2;
        case StopSignal::terminate:
            return 15;
        case StopSignal::hangup:
            break;
    }
    return 1;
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

}  // namespace os
