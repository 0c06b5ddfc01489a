// The trace on its way out: writer threads that never hold up a transfer, whatever the console
// or the disk does; a log file only when one is named; and standard descriptors that a device
// opened later cannot take.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/run_support.h"
#include "tests/support/temp_files.h"

#include "engine/line_writer.h"
#include "os/platform.h"
#include "engine/trace.h"
#include "engine/update_run.h"

#include <gtest/gtest.h>
#include <hidapi.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string numbered(int i) { return "line " + std::to_string(i) + " of the trace, long enough to fill a pipe"; }

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LineWriter, WritesEveryLineInOrder)
{
    const std::string path = temp_dir() + "/lines.txt";
    fs::remove(os::path_from_utf8(path));  // a repeated test starts afresh
    std::string expected;
    int fd = -1;
    {
        std::error_code error;
        LineWriter writer([&] { return fd = os::open_for_appending(path, error); }, 1 << 20);
        for (int i = 0; i < 1000; ++i) {
            writer.push(numbered(i));
            expected += numbered(i) + "\n";
        }
        EXPECT_TRUE(writer.wait_idle(std::chrono::seconds(10)));
        EXPECT_EQ(writer.dropped(), 0u);
    }
    os::close_fd(fd);
    EXPECT_EQ(read_file(os::path_from_utf8(path)), expected);
}

TEST(LineWriter, AStreamThatCannotBeOpenedDropsEveryLine)
{
    LineWriter writer([] { return -1; }, 1 << 20);
    for (int i = 0; i < 10; ++i) writer.push(numbered(i));
    EXPECT_TRUE(writer.wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(writer.dropped(), 10u);
}

#ifndef _WIN32
// A pipe that nobody reads for a while, as a paused terminal: pushing never waits, what does not
// fit is dropped, and once the pipe flows again one line stands in for each run of dropped lines.
TEST(LineWriter, APipeNobodyReadsDropsLinesAndSaysSoOnceItFlows)
{
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    constexpr int PUSHED = 20000;  // about 1.2 MB, far more than the pipe and the queue hold
    std::string received;
    std::uint64_t dropped = 0;
    {
        LineWriter writer([&] { return pipe_fds[1]; }, 64 << 10);
        for (int i = 0; i < PUSHED; ++i) writer.push(numbered(i));  // would hang here if a push waited
        dropped = writer.dropped();
        EXPECT_GT(dropped, 0u);
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<std::size_t>(got));
        });
        EXPECT_TRUE(writer.wait_idle(std::chrono::seconds(30)));
        ::close(pipe_fds[1]);
        reader.join();
    }
    ::close(pipe_fds[0]);

    static const std::regex stand_in(R"(\[(\d+) trace lines dropped\])");
    int next = 0;
    std::uint64_t reported = 0;
    bool last_was_stand_in = false;
    for (const std::string& line : split_lines(received)) {
        std::smatch m;
        if (std::regex_match(line, m, stand_in)) {
            EXPECT_FALSE(last_was_stand_in) << "one line stands in for a run of dropped lines";
            const int count = std::stoi(m[1]);
            next += count;
            reported += static_cast<std::uint64_t>(count);
            last_was_stand_in = true;
            continue;
        }
        ASSERT_EQ(line, numbered(next)) << "lines come in order, with the dropped ones counted in between";
        next++;
        last_was_stand_in = false;
    }
    EXPECT_EQ(next, PUSHED);
    EXPECT_EQ(reported, dropped);
}

TEST(LineWriter, AFullDiskCostsTheLinesNotTheWriter)
{
    int full = -1;
    {
        LineWriter writer([&] { return full = ::open("/dev/full", O_WRONLY); }, 1 << 20);  // no space left, ever
        for (int i = 0; i < 50; ++i) writer.push(numbered(i));
        EXPECT_TRUE(writer.wait_idle(std::chrono::seconds(10)));
        EXPECT_EQ(writer.dropped(), 50u);
    }
    ::close(full);
}

// With someone to tell, a refused write is told once and not tried again.
TEST(LineWriter, AWriterThatGivesUpSaysWhyOnceAndDropsTheRest)
{
    int full = -1;
    std::vector<std::string> reasons;  // the writer's thread is joined before they are read
    {
        LineWriter writer([&] { return full = ::open("/dev/full", O_WRONLY); }, 1 << 20,
                          [&](const std::string& reason) { reasons.push_back(reason); });
        for (int batch = 0; batch < 3; ++batch) {
            for (int i = 0; i < 20; ++i) writer.push(numbered(i));
            EXPECT_TRUE(writer.wait_idle(std::chrono::seconds(10)));
        }
        EXPECT_EQ(writer.dropped(), 60u);
    }
    ::close(full);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_FALSE(reasons[0].empty());
}

TEST(LineWriter, APipeWhoseReaderHasGoneCostsTheLinesNotTheProcess)
{
    os::ignore_file_signals();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    {
        LineWriter writer([&] { return pipe_fds[1]; }, 1 << 20);
        for (int i = 0; i < 100; ++i) writer.push(numbered(i));
        EXPECT_TRUE(writer.wait_idle(std::chrono::seconds(10)));
        EXPECT_EQ(writer.dropped(), 100u);
    }
    ::close(pipe_fds[1]);
}
#endif

// What the trace handed on: the console's lines through its hook, and the log's problems.
struct Recorded {
    std::mutex mutex;
    std::vector<std::string> console;
    std::vector<std::string> problems;

    std::vector<std::string> console_lines()
    {
        std::lock_guard lock(mutex);
        return console;
    }
    std::vector<std::string> problem_lines()
    {
        std::lock_guard lock(mutex);
        return problems;
    }
};

// The trace in this process, its console caught by a hook; put back to its start-up choice after.
class TraceToLog : public ::testing::Test {
protected:
    void SetUp() override { set_trace_sink(nullptr); }
    void TearDown() override
    {
        flush_trace(std::chrono::seconds(10));
        start_trace_output({});
    }

    // Held by the hooks too, which the trace may keep a little past the test.
    std::shared_ptr<Recorded> start(const std::string& log_file)
    {
        auto recorded = std::make_shared<Recorded>();
        TraceOptions options;
        options.console_hook = [recorded](std::string_view line) {
            std::lock_guard lock(recorded->mutex);
            recorded->console.emplace_back(line);
        };
        options.log_file = log_file;
        options.log_failed = [recorded](const std::string& problem) {
            std::lock_guard lock(recorded->mutex);
            recorded->problems.push_back(problem);
        };
        start_trace_output(options);
        return recorded;
    }
};

TEST_F(TraceToLog, EveryLineReachesConsoleAndLogInTheSameOrderAfterWhatTheLogHeld)
{
    const std::string path = temp_dir() + "/appended.log";
    std::ofstream(os::path_from_utf8(path), std::ios::binary) << "an earlier run\n";
    const auto recorded = start(path);
    constexpr int PER_THREAD = 2000;
    auto write_lines = [](const std::string& who) {
        for (int i = 0; i < PER_THREAD; ++i) write_trace_line(who + " " + std::to_string(i));
    };
    std::thread worker(write_lines, "worker");  // two threads, so that the order is one to keep
    write_lines("ui");
    worker.join();
    flush_trace(std::chrono::seconds(30));

    const auto console = recorded->console_lines();
    ASSERT_EQ(console.size(), 2u * PER_THREAD);
    std::vector<std::string> expected_log = {"an earlier run"};
    expected_log.insert(expected_log.end(), console.begin(), console.end());
    EXPECT_EQ(split_lines(read_file(os::path_from_utf8(path))), expected_log);
    int next_worker = 0;
    int next_ui = 0;
    for (const std::string& line : console) {
        if (line.starts_with("worker "))
            EXPECT_EQ(line, "worker " + std::to_string(next_worker++));
        else
            EXPECT_EQ(line, "ui " + std::to_string(next_ui++));
    }
    EXPECT_TRUE(recorded->problem_lines().empty());
}

// A log that cannot be had is said once; the console takes every line all the same.
TEST_F(TraceToLog, ALogThatCannotBeOpenedOrWrittenIsSaidOnceAndCostsNothingElse)
{
    const std::string missing_folder = temp_dir() + "/no-such-folder";
    struct Case {
        std::string log;
        std::string problem_starts;
    };
    std::vector<Case> cases = {
        {missing_folder + "/run.log", "cannot open " + missing_folder + "/run.log: "},
        {temp_dir(), "cannot open " + temp_dir() + ": "},  // a folder
    };
#ifndef _WIN32
    cases.push_back({"/dev/full", "cannot write /dev/full: "});  // a full disk
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        const auto recorded = start(c.log);
        constexpr int BATCHES = 3;  // each flushed: one write attempt after another
        for (int batch = 0; batch < BATCHES; ++batch) {
            for (int i = 0; i < 100; ++i) write_trace_line(numbered(batch * 100 + i));
            flush_trace(std::chrono::seconds(10));
        }
        const auto console = recorded->console_lines();
        ASSERT_EQ(console.size(), 100u * BATCHES);
        for (int i = 0; i < 100 * BATCHES; ++i) EXPECT_EQ(console[i], numbered(i));
        const auto problems = recorded->problem_lines();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_TRUE(problems[0].starts_with(c.problem_starts)) << problems[0];
        EXPECT_GT(problems[0].size(), c.problem_starts.size()) << "the system's reason follows";
        EXPECT_EQ(problems[0].find('\n'), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(os::path_from_utf8(missing_folder))) << "no folder is made for a log";
}

#ifndef _WIN32
// In a child process: the trace as the window starts it, many lines, with the home folder, the
// state folder and the current folder all empty. Exits 0 when they all stay empty.
[[noreturn]] void trace_into_empty_folders()
{
    const fs::path root = fs::path(temp_dir()) / ("no-files-" + std::to_string(::getpid()));
    const fs::path home = root / "home", state = root / "state", current = root / "current";
    for (const auto& folder : {home, state, current}) fs::create_directories(folder);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    if (::chdir(current.c_str()) != 0) std::_Exit(3);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, os::STDOUT_FD);  // the console lines, out of the test's output
    set_trace_sink(nullptr);
    start_trace_output({});
    for (int i = 0; i < 5000; ++i) write_trace_line(numbered(i));
    flush_trace(std::chrono::seconds(10));
    const bool empty = fs::is_empty(home) && fs::is_empty(state) && fs::is_empty(current);
    std::_Exit(empty ? 0 : 1);
}

TEST(TraceOutput, NothingIsWrittenToDiskUnlessALogIsNamed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir();  // made here, so that the child's files go where this process removes them
    EXPECT_EXIT(trace_into_empty_folders(), ::testing::ExitedWithCode(0), "");
}

enum class LogChoice { none, kept, unwritable };

// A whole update with the trace on standard output, in a child process: standard output is a
// pipe that is `reader_gone`, or that nobody reads. Exits 0 when the update completed and the
// log is as chosen: with every line, or said to have failed once; 1 otherwise.
[[noreturn]] void update_with_unread_stdout(bool reader_gone, std::size_t image_size, LogChoice log)
{
    ::alarm(60);  // a stalled transfer ends the child, and fails the test
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::_Exit(3);
    if (reader_gone) ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], os::STDOUT_FD);
    os::ignore_file_signals();
    set_trace_sink(nullptr);
    const std::string log_file = log == LogChoice::kept         ? temp_dir() + "/update-" + std::to_string(::getpid())
                                 : log == LogChoice::unwritable ? "/dev/full"
                                                                : "";
    static std::atomic<int> problems{0};
    TraceOptions options;
    options.log_file = log_file;
    options.log_failed = [](const std::string&) { problems++; };
    start_trace_output(options);
    fake_hid::reset();
    fake_hid::install_virtual_clock();
    fake_hid::add_device({});
    FileList files;
    files[0] = write_temp_image(pattern_image(image_size));
    const Outcome outcome = run_here(files, {}).outcome;
    flush_trace(std::chrono::seconds(1));  // the log's lines; the console may never take its own
    bool log_as_chosen = problems == 0;
    if (log == LogChoice::kept) {
        const std::string text = read_file(log_file);
        log_as_chosen = log_as_chosen && text.find("Opened HID IAP successfully\n") != std::string::npos &&
                        text.ends_with("Update complete.\n") && text.find("trace lines dropped") == std::string::npos;
    }
    if (log == LogChoice::unwritable) log_as_chosen = problems == 1;
    std::_Exit(outcome == Outcome::completed && log_as_chosen ? 0 : 1);
}

TEST(TraceOutput, AClosedPipeOnStandardOutputDoesNotEndTheUpdateAndTheLogKeepsEveryLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir();
    EXPECT_EXIT(update_with_unread_stdout(true, 5000, LogChoice::kept), ::testing::ExitedWithCode(0), "");
}

TEST(TraceOutput, ALogOnAFullDiskDoesNotFailTheUpdate)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir();
    EXPECT_EXIT(update_with_unread_stdout(true, 5000, LogChoice::unwritable), ::testing::ExitedWithCode(0), "");
}

TEST(TraceOutput, AStandardOutputNobodyReadsDoesNotStallTheUpdate)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir();
    // 3 MB: some 1500 acknowledgement lines, well past what a pipe holds.
    EXPECT_EXIT(update_with_unread_stdout(false, 3u << 20, LogChoice::none), ::testing::ExitedWithCode(0), "");
}

std::string fd_target(int fd)
{
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// In a child process, for each set of closed standard descriptors: the closed ones become
// /dev/null, the open ones stay as they were, and the next file opened gets 3 or above. Exits 0,
// or with the number of the first case that failed.
[[noreturn]] void close_and_ensure_standard_descriptors()
{
    const std::string marker = temp_dir() + "/standard-" + std::to_string(::getpid());
    std::ofstream(marker) << "";
    const std::vector<std::vector<int>> closed_sets = {{0, 1, 2}, {1}, {2}, {0}, {0, 2}, {}};
    for (std::size_t c = 0; c < closed_sets.size(); ++c) {
        const int failed = static_cast<int>(c) + 1;
        const int known = ::open(marker.c_str(), O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(known, fd);  // a known start, neither closed nor /dev/null
        ::close(known);
        const std::string marker_target = fd_target(0);
        for (int fd : closed_sets[c]) ::close(fd);
        os::ensure_standard_descriptors();
        for (int fd = 0; fd <= 2; ++fd) {
            const bool was_closed = std::find(closed_sets[c].begin(), closed_sets[c].end(), fd) != closed_sets[c].end();
            if (fd_target(fd) != (was_closed ? "/dev/null" : marker_target)) std::_Exit(failed);
        }
        const int next = ::open(marker.c_str(), O_RDONLY);
        if (next < 3) std::_Exit(failed);
        ::close(next);
    }
    std::_Exit(0);
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir();
    EXPECT_EXIT(close_and_ensure_standard_descriptors(), ::testing::ExitedWithCode(0), "");
}

// In a child process started with standard output closed: a device opened as hidraw is (the
// lowest free descriptor), then a trace line on standard output. Exits 0 when the line landed in
// the device, or did not, as `expect_in_device` says.
[[noreturn]] void trace_with_standard_output_closed(bool ensure_first, bool expect_in_device)
{
    std::fflush(stdout);
    ::close(os::STDOUT_FD);
    if (ensure_first) os::ensure_standard_descriptors();
    fake_hid::reset();
    fake_hid::DeviceScript script;
    script.real_descriptor = true;
    const int device = fake_hid::add_device(script);
    hid_device* handle = hid_open_path(script.path.c_str());
    if (handle == nullptr) std::_Exit(3);
    const int held = fake_hid::descriptor_of(device);
    set_trace_sink(nullptr);
    start_trace_output({});
    const std::string line = "Opened HID IAP successfully";
    write_trace_line(line);
    flush_trace(std::chrono::seconds(10));
    const std::string stray = fake_hid::stray_bytes(device);
    hid_close(handle);
    const bool in_device = held == os::STDOUT_FD && stray.find(line + "\n") != std::string::npos;
    const bool untouched = held > 2 && stray.empty();
    std::_Exit((expect_in_device ? in_device : untouched) ? 0 : 1);
}

TEST(StandardDescriptors, AClosedStandardOutputWouldSendTheTraceIntoTheDevice)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without the guard: shows that the test device sees text that lands in it.
    EXPECT_EXIT(trace_with_standard_output_closed(false, true), ::testing::ExitedWithCode(0), "");
    // With it, first thing, as both programs start.
    EXPECT_EXIT(trace_with_standard_output_closed(true, false), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
