#include "tests/support/run_support.h"

#include "texts/texts.h"

#include <vector>

std::string worded(const Status& status)
{
    std::vector<TextValue> values;
    for (const auto& arg : status.args) values.emplace_back(arg.name, arg.value);
    return t(status.key, values);
}

void join_run(const UpdateWorkers& workers)
{
    while (!wait_for_run(workers, std::chrono::hours(1))) {
    }
}
