#include "engine/trace.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

std::mutex trace_mutex;  // lines from the worker and the UI thread never interleave
std::atomic<TraceSink> trace_sink{nullptr};

}  // namespace

void set_trace_sink(TraceSink sink) { trace_sink = sink; }

void write_trace_line(std::string_view line)
{
    std::lock_guard lock(trace_mutex);
    if (TraceSink sink = trace_sink.load()) {
        sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string local_time_hhmmss()
{
    // Every received packet is stamped; the text changes once a second, so each thread keeps
    // the last one it made.
    thread_local std::time_t last_second = -1;
    thread_local char text[16] = {};
    const std::time_t now = std::time(nullptr);
    if (now != last_second) {
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
        last_second = now;
    }
    return text;
}
