// Update runs in tests: a status worded as the window words it, and waiting for a run to end.
#pragma once

#include "engine/update_run.h"

#include <string>

// `status` in the current language, as the window's status sink shows it.
std::string worded(const Status& status);

// Waits until the last worker of `workers` has finished.
void join_run(const UpdateWorkers& workers);
