// Carries the update worker's status texts and progress changes onto the UI thread.
#pragma once

struct MainForm;

// The Start Update handler: hands the ticked rows to a new run, whose status texts and progress
// reach the window. Status texts arrive in order, each one; progress changes are coalesced per row
// (the latest value wins), so a fast device cannot flood the event loop.
void start_update_pressed(MainForm& form);

// Status texts posted by a worker and not yet shown are dropped instead (UI thread). Called when
// the ready text replaces a finished run's status.
void discard_pending_statuses();

// Progress events posted to the UI thread and not yet applied (for measurements).
int pending_progress_events();
