// Carries the update worker's status texts and progress changes onto the UI thread.
#pragma once

// Installs the engine's status and progress sinks. Status texts arrive in order, each one;
// progress changes are coalesced per row (the latest value wins), so a fast device cannot
// flood the event loop.
void install_worker_bridge();

// Progress events posted to the UI thread and not yet applied (for measurements).
int pending_progress_events();
