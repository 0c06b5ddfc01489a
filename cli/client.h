// halvex-flash's run of the service, for flash_main.
#pragma once

#include "cli/flash.h"
#include "cli/options.h"
#include "cli/report.h"

// Flashes what `options` ask, telling `output` and the other sinks the options name; its exit
// status.
int run_client(const FlashOptions& options, const FlashIo& io, Console& console, Output& output);
// --check-release: verifies the release `options` name and tells `output` what it holds; its exit
// status. Touches no device.
int check_release_run(const FlashOptions& options, Output& output);
