/*
 * Collects trace lines in one shared list while its sink is installed. A mutex guards that list,
 * since lines may arrive on another thread than the test's, and readers work on a copy.
 */
#include "tests/support/trace_capture.h"

#include "engine/trace.h"

#include <algorithm>
#include <mutex>
#include <regex>

namespace trace_capture {
namespace {

std::mutex mutex;
std::vector<std::string> captured;

void sink(std::string_view line)
{
    std::lock_guard lock(mutex);
    captured.emplace_back(line);
}

}  // namespace

void start()
{
    {
        // Emptied before the sink is set, so no line of the new capture is lost.
        std::lock_guard lock(mutex);
        captured.clear();
    }
    set_trace_sink(sink);
}

// The captured lines stay readable afterwards.
void stop() { set_trace_sink(nullptr); }

void clear()
{
    std::lock_guard lock(mutex);
    captured.clear();
}

std::vector<std::string> lines()
{
    std::lock_guard lock(mutex);
    return captured;
}

bool contains(const std::string& line)
{
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

std::vector<std::string> lines_without_time()
{
    static const std::regex time_prefix(R"(^\[\d\d:\d\d:\d\d\] )");
    auto all = lines();
    for (auto& line : all) line = std::regex_replace(line, time_prefix, "");
    return all;
}

}  // namespace trace_capture
