#include "tests/support/run_support.h"

void join_run(const UpdateWorkers& workers)
{
    while (!wait_for_run(workers, std::chrono::hours(1))) {
    }
}
