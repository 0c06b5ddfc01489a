// Carries the update worker's statuses and progress changes onto the UI thread.
#pragma once

struct MainForm;

// The Start Update handler: hands the ticked rows to a new run, whose statuses and progress reach
// the window. Each status is worded with `t` in the current language when the run sets it, on the
// worker's thread, and arrives in order; progress changes are coalesced per row (the latest value
// wins), so a fast device cannot flood the event loop. A screen reader is told of each status,
// but of a countdown's seconds only one in ten (announcements.h). Once the run has ended, the
// status line names why it failed, if it did (run_reason.h).
void start_update_pressed(MainForm& form);

// Status texts posted by a worker and not yet shown are dropped instead (UI thread). Called when
// the ready text replaces a finished run's status.
void discard_pending_statuses(MainForm& form);

// Progress events posted to the UI thread and not yet applied (for measurements).
int pending_progress_events(const MainForm& form);
