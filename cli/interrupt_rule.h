// Ctrl-C, SIGTERM and SIGHUP in halvex-flash, like the window's quit question: before the update
// starts they end the program at once; while the update runs, reboot waits included, the first
// one is traced and reported and the run goes on, and a second within 5 seconds abandons it.
#pragma once

#include "os/terminal.h"

#include <optional>
#include <string>

inline constexpr double SECOND_INTERRUPT_SECONDS = 5.0;

enum class InterruptAction { abandon, warn };

class InterruptRule {
public:
    // A signal at `now` (seconds on any steady clock) while the update runs.
    InterruptAction on_signal(double now)
    {
        if (warned_at && now - *warned_at <= SECOND_INTERRUPT_SECONDS) return InterruptAction::abandon;
        warned_at = now;
        return InterruptAction::warn;
    }

private:
    std::optional<double> warned_at;
};

// The signal's name ("SIGINT", "SIGTERM", "SIGHUP") and the exit status of a program it ends
// (128 + its number: 130, 143, 129).
std::string signal_name(os::StopSignal signal);
int signal_exit_status(os::StopSignal signal);
