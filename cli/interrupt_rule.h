// Ctrl-C in halvex-flash, like the window's quit question: before the update starts it ends the
// program at once; while the update runs, reboot waits included, the first one only warns, and a
// second within 5 seconds abandons the update.
#pragma once

#include <optional>

inline constexpr double SECOND_INTERRUPT_SECONDS = 5.0;

enum class InterruptAction { exit_now, warn };

class InterruptRule {
public:
    // A Ctrl-C at `now` (seconds on any steady clock).
    InterruptAction on_interrupt(double now, bool update_running)
    {
        if (!update_running) return InterruptAction::exit_now;
        if (warned_at && now - *warned_at <= SECOND_INTERRUPT_SECONDS) return InterruptAction::exit_now;
        warned_at = now;
        return InterruptAction::warn;
    }

private:
    std::optional<double> warned_at;
};
