// Terminals and the signals that ask a program to stop: halvex-flash's console and its Ctrl-C.
#pragma once

namespace os {

// Whether the descriptor is a terminal (a console on Windows).
bool is_terminal(int fd);

// The width in columns of the terminal behind `fd`, or 0 when it is none.
int terminal_columns(int fd);

// Lets escape codes through to the terminal behind `fd` (a Windows console takes them only once
// asked); false when it cannot take them.
bool allow_escape_codes(int fd);

// Whether the terminal may have been resized since `seen` was last updated by this call: SIGWINCH
// is counted from the first call on. Windows has no such signal: always true there, so the
// width is asked every time.
bool terminal_resized(unsigned& seen);

// This thread's writes to a pipe whose reader has gone fail with EPIPE rather than raising
// SIGPIPE, whatever the rest of the process chose.
void keep_broken_pipes_from_this_thread();

// Makes the console show UTF-8 text (Windows); nothing elsewhere.
void use_utf8_console();

// The signals that ask halvex-flash to stop: Ctrl-C (SIGINT; the console's Ctrl-C and
// Ctrl-Break), SIGTERM (a service manager, a CI time-out; Windows' log-off and shutdown) and SIGHUP
// (the terminal has gone; the console window closed).
enum class StopSignal { interrupt, terminate, hangup };

// The signal's number, as a shell's exit status counts it: 2, 15, 1.
int signal_number(StopSignal signal);

// Calls `handler` for each of those signals, one at a time, on a thread of its own, never inside
// a signal handler: it may take locks and write. Call once, early.
void watch_stop_signals(void (*handler)(StopSignal signal));

}  // namespace os
