// Carries the update worker's status texts and progress changes onto the UI thread.
#pragma once

struct MainForm;

// Installs the engine's status and progress sinks for `form`. Status texts arrive in order, each
// one; progress changes are coalesced per row (the latest value wins), so a fast device cannot
// flood the event loop.
void install_worker_bridge(MainForm& form);

// Status texts posted by a worker and not yet shown are dropped instead (UI thread). Called when
// the ready text replaces a finished run's status.
void discard_pending_statuses();

// Progress events posted to the UI thread and not yet applied (for measurements).
int pending_progress_events();
