#include "engine/trace.h"

#include "engine/line_writer.h"
#include "engine/platform.h"
#include "engine/trace_log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace {

// What may wait for a slow console: a few thousand lines. The log waits for nothing but the disk,
// and the lines of a run are bounded by its images' size, so its bound is only a guard.
constexpr std::size_t CONSOLE_PENDING_BYTES = 256 << 10;
constexpr std::size_t LOG_PENDING_BYTES = 64 << 20;

struct TraceOutput {
    TraceConsole console_choice = TraceConsole::standard_output;
    std::unique_ptr<LineWriter> console;
    std::unique_ptr<LineWriter> log;
    std::mutex log_path_mutex;
    std::filesystem::path log_path;  // set on the log writer's thread
};

std::mutex output_mutex;  // one order of lines for the console and the log
// Made once and never destroyed: its writer threads may still be running when the process ends.
TraceOutput* output = nullptr;
std::atomic<TraceSink> trace_sink{nullptr};
std::mutex sink_mutex;  // lines from the worker and the UI thread never interleave

TraceOutput& output_locked()
{
    if (output == nullptr) output = new TraceOutput;
    return *output;
}

// The log file is made by its writer, so that a slow or full disk holds up no one else.
int open_log(TraceOutput& out)
{
    const auto directory = trace_log_directory();
    if (directory.empty()) return -1;
    std::filesystem::path created;
    const int fd = create_trace_log(directory, std::time(nullptr), created);
    std::lock_guard lock(out.log_path_mutex);
    out.log_path = created;
    return fd;
}

void start_writers(TraceOutput& out)
{
    if (!out.console && out.console_choice != TraceConsole::none) {
        const int fd = out.console_choice == TraceConsole::standard_error ? platform::STDERR_FD : platform::STDOUT_FD;
        out.console = std::make_unique<LineWriter>([fd] { return fd; }, CONSOLE_PENDING_BYTES);
    }
    if (!out.log) out.log = std::make_unique<LineWriter>([&out] { return open_log(out); }, LOG_PENDING_BYTES);
}

}  // namespace

void start_trace_output(TraceConsole console)
{
    std::lock_guard lock(output_mutex);
    output_locked().console_choice = console;
}

void flush_trace(std::chrono::milliseconds limit)
{
    std::lock_guard lock(output_mutex);
    if (output == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    if (output->log) output->log->wait_idle(left());
    if (output->console) output->console->wait_idle(left());
}

std::filesystem::path trace_log_path()
{
    std::lock_guard lock(output_mutex);
    if (output == nullptr) return {};
    std::lock_guard path_lock(output->log_path_mutex);
    return output->log_path;
}

void set_trace_sink(TraceSink sink) { trace_sink = sink; }

void write_trace_line(std::string_view line)
{
    if (TraceSink sink = trace_sink.load()) {
        std::lock_guard lock(sink_mutex);
        sink(line);
        return;
    }
    std::lock_guard lock(output_mutex);
    TraceOutput& out = output_locked();
    start_writers(out);
    if (out.console) out.console->push(line);
    if (out.log) out.log->push(line);
}

std::string local_time_hhmmss()
{
    // Every received packet is stamped; the text changes once a second, so each thread keeps
    // the last one it made.
    thread_local std::time_t last_second = -1;
    thread_local char text[16] = {};
    const std::time_t now = std::time(nullptr);
    if (now != last_second) {
        const std::tm local = platform::local_time(now);
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
        last_second = now;
    }
    return text;
}
