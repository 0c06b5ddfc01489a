#include "engine/trace.h"

#include "engine/line_writer.h"
#include "os/platform.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What may wait for a slow console: a few thousand lines. The log waits for nothing but the disk,
// and the lines of a run are bounded by its images' size, so its bound is only a guard.
constexpr std::size_t CONSOLE_PENDING_BYTES = 256 << 10;
constexpr std::size_t LOG_PENDING_BYTES = 64 << 20;

// The log file, touched only by its writer's thread once the writer exists.
struct LogFile {
    std::string path;
    std::function<void(const std::string& problem)> failed;
    int fd = -1;

    ~LogFile()
    {
        if (fd >= 0) os::close_fd(fd);
    }
    void report(const std::string& problem)
    {
        if (failed) failed(problem);
    }
};

struct TraceOutput {
    TraceOptions options;
    // Shared with a flush_trace that waits for them, which a new choice must not pull from under it.
    std::shared_ptr<LineWriter> console;
    std::shared_ptr<LineWriter> log;
    std::shared_ptr<LogFile> log_file;  // outlives `log`, whose thread uses it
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

// The log file is opened by its writer, so that a slow or full disk holds up no one else.
std::shared_ptr<LineWriter> make_log_writer(const std::shared_ptr<LogFile>& file)
{
    auto open = [file] {
        std::error_code reason;
        file->fd = os::open_for_appending(file->path, reason);
        if (file->fd < 0) file->report("cannot open " + file->path + ": " + reason.message());
        return file->fd;
    };
    auto give_up = [file](const std::string& reason) {
        os::close_fd(std::exchange(file->fd, -1));
        file->report("cannot write " + file->path + ": " + reason);
    };
    return std::make_shared<LineWriter>(open, LOG_PENDING_BYTES, give_up);
}

void start_writers(TraceOutput& out)
{
    const TraceConsole console = out.options.console;
    if (!out.console && !out.options.console_hook && console != TraceConsole::none) {
        const int fd = console == TraceConsole::standard_error ? os::STDERR_FD : os::STDOUT_FD;
        out.console = std::make_shared<LineWriter>([fd] { return fd; }, CONSOLE_PENDING_BYTES);
    }
    if (!out.log && !out.options.log_file.empty()) {
        out.log_file = std::make_shared<LogFile>();
        out.log_file->path = out.options.log_file;
        out.log_file->failed = out.options.log_failed;
        out.log = make_log_writer(out.log_file);
    }
}

// Writers that a new choice replaces finish what waits for them on a thread of their own, so
// that the choice never waits for a console or a disk.
void retire_writers(TraceOutput& out)
{
    if (!out.console && !out.log) return;
    std::thread([console = std::move(out.console), log = std::move(out.log), file = std::move(out.log_file)]() mutable {
        console.reset();
        log.reset();
        file.reset();
    }).detach();
}

}  // namespace

void start_trace_output(TraceOptions options)
{
    std::lock_guard lock(output_mutex);
    TraceOutput& out = output_locked();
    retire_writers(out);
    out.options = std::move(options);
}

void flush_trace(std::chrono::milliseconds limit)
{
    std::shared_ptr<LineWriter> log;
    std::shared_ptr<LineWriter> console;
    {
        std::lock_guard lock(output_mutex);
        if (output == nullptr) return;
        log = output->log;
        console = output->console;
    }
    // Not under the lock: a log_failed that writes a trace line must not wait for this.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    if (log) log->wait_idle(left());
    if (console) console->wait_idle(left());
}

void set_trace_sink(TraceSink sink) { trace_sink = sink; }

namespace {
// The prefixes of the threads that have one, kept here rather than in thread-local storage:
// mingw-w64's emulated thread-locals can hang a new thread at its first use while another ends
// (a station's units, one starting as the one before it ends).
// Never destroyed: a detached unit's thread may still clear its own as the program ends.
struct Prefixes {
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, std::string>> of_threads;
};
Prefixes& prefixes()
{
    static auto* kept = new Prefixes;
    return *kept;
}

std::string prefix_of_this_thread()
{
    Prefixes& all = prefixes();
    std::lock_guard lock(all.mutex);
    const auto me = std::this_thread::get_id();
    for (const auto& [thread, prefix] : all.of_threads)
        if (thread == me) return prefix;
    return {};
}
}  // namespace

void set_trace_prefix_for_this_thread(std::string prefix)
{
    // Longer than any port or device name there is: cut, and marked so.
    if (prefix.size() > MAX_TRACE_PREFIX) prefix = prefix.substr(0, MAX_TRACE_PREFIX - 5) + "...] ";
    Prefixes& all = prefixes();
    std::lock_guard lock(all.mutex);
    const auto me = std::this_thread::get_id();
    std::erase_if(all.of_threads, [me](const auto& kept) { return kept.first == me; });
    if (!prefix.empty()) all.of_threads.emplace_back(me, std::move(prefix));
}

void write_trace_line(std::string_view text)
{
    const std::string prefix = prefix_of_this_thread();
    std::string prefixed;
    if (!prefix.empty()) prefixed = prefix + std::string(text);
    const std::string_view line = prefix.empty() ? text : std::string_view(prefixed);
    if (TraceSink sink = trace_sink.load()) {
        std::lock_guard lock(sink_mutex);
        sink(line);
        return;
    }
    std::lock_guard lock(output_mutex);
    TraceOutput& out = output_locked();
    start_writers(out);
    if (out.options.console_hook)
        out.options.console_hook(line);
    else if (out.console)
        out.console->push(line);
    if (out.log) out.log->push(line);
}

std::string local_time_hhmmss()
{
    // Every received packet is stamped; the text changes once a second, so the last one made is
    // kept, for every thread (not in thread-local storage, as above).
    static std::mutex mutex;
    static std::time_t last_second = -1;
    static char text[16] = {};
    const std::time_t now = std::time(nullptr);
    std::lock_guard lock(mutex);
    if (now != last_second) {
        const std::tm local = os::local_time(now);
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
        last_second = now;
    }
    return text;
}
