// Update runs in tests: waiting for a run to end.
#pragma once

#include "engine/update_run.h"

// Waits until the last worker of `workers` has finished.
void join_run(const UpdateWorkers& workers);
