// Update runs in tests: waiting for a run to end, and a run on the test's own thread.
#pragma once

#include "engine/update_run.h"

// Waits until the last worker of `workers` has finished.
void join_run(const UpdateWorkers& workers);

// `process_file` on this thread, with `run`; how it ended, as its observer heard it.
RunResult run_here(const FileList& files, RunContext run);
