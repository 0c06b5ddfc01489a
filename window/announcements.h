// What the window tells a screen reader beyond Qt's own accessibility events, which on Linux do
// not carry a new status or a new value of the focused drop-down to it.
#pragma once

#include "engine/run_events.h"

#include <optional>

struct MainForm;
class QWidget;

// A countdown between stages is told at most once in this many of its seconds.
inline constexpr long long COUNTDOWN_TELL_SECONDS = 10;

// Which statuses of a run are told as the status line shows them: all, but of a countdown only its
// first second and then each at least COUNTDOWN_TELL_SECONDS below the last one told. The line
// itself shows every second.
struct StatusTelling {
    std::optional<long long> countdown_told;  // the seconds last told of the countdown going on
};
bool tell_status_of(const Status& status, StatusTelling& telling);

// Tells the status line's text, and the reason of a failed run with it, as a notification. Statuses
// shown in one go are told once, as the last of them.
void tell_status(MainForm& form);

// Tells the new value of the focused `control` changed in place, as the screen reader tells a
// control that has just been given the focus.
void tell_new_value(QWidget* control);
