/*
 * Blocks until a run ends, by repeated hour-long waits or by running it here and keeping the
 * result given to the wrapped finished callback.
 */
#include "tests/support/run_support.h"

void join_run(const UpdateWorkers& workers)
{
    while (!wait_for_run(workers, std::chrono::hours(1))) {
    }
}

RunResult run_here(const FileList& files, RunContext run)
{
    RunResult ended;
    run.observer.finished = [&ended, told = std::move(run.observer.finished)](const RunResult& result) {
        if (told) told(result);
        ended = result;
    };
    process_file(files, run);
    return ended;
}
