// The trace on its way out: writer threads that never hold up a transfer, whatever the console
// or the disk does, and the log file of each run.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "engine/line_writer.h"
#include "engine/platform.h"
#include "engine/trace.h"
#include "engine/trace_log.h"
#include "engine/update_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

TEST(LineWriter, WritesEveryLineInOrder)
{
    const fs::path path = fs::path(temp_dir()) / "lines.txt";
    std::string expected;
    {
        LineWriter writer([&] { return platform::create_new_file(path); }, 1 << 20);
        for (int i = 0; i < 1000; ++i) {
            writer.push(numbered(i));
            expected += numbered(i) + "\n";
        }
        EXPECT_TRUE(writer.wait_idle(std::chrono::seconds(10)));
        EXPECT_EQ(writer.dropped(), 0u);
    }
    EXPECT_EQ(read_file(path), expected);
}

TEST(LineWriter, AStreamThatCannotBeOpenedDropsEveryLine)
{
    LineWriter writer([] { return -1; }, 1 << 20);
    for (int i = 0; i < 10; ++i) writer.push(numbered(i));
    EXPECT_TRUE(writer.wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(writer.dropped(), 10u);
}

#ifndef _WIN32
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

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

TEST(LineWriter, APipeWhoseReaderHasGoneCostsTheLinesNotTheProcess)
{
    platform::ignore_broken_pipes();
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

TEST(TraceLog, NamedByTheStartTimeAndNeverOverwritten)
{
    const fs::path dir = fs::path(temp_dir()) / "logs-names";
    fs::path first, second;
    const std::time_t start = 1798000000;
    const int a = create_trace_log(dir, start, first);
    const int b = create_trace_log(dir, start, second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(platform::write_all(a, "a\n"));
    EXPECT_TRUE(platform::write_all(b, "b\n"));
    EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")))
        << first;
    EXPECT_EQ(second.filename().string(), first.stem().string() + "-2.log");
    EXPECT_EQ(read_file(first), "a\n");
    EXPECT_EQ(read_file(second), "b\n");
    platform::close_fd(a);
    platform::close_fd(b);
}

TEST(TraceLog, KeepsTheLastTenAndNothingElseIsTouched)
{
    const fs::path dir = fs::path(temp_dir()) / "logs-kept";
    fs::create_directories(dir);
    for (int day = 1; day <= 12; ++day) {
        char name[32];
        std::snprintf(name, sizeof name, "2026-11-%02d_08-00-00.log", day);
        std::ofstream(dir / name) << "old\n";
    }
    std::ofstream(dir / "notes.txt") << "mine\n";
    std::ofstream(dir / "2026-10-01_08-00-00.log.bak") << "mine\n";
    fs::path created;
    const int fd = create_trace_log(dir, 1798000000, created);  // in 2026-12
    ASSERT_GE(fd, 0);
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".log") logs.push_back(entry.path().filename().string());
    std::sort(logs.begin(), logs.end());
    ASSERT_EQ(logs.size(), 10u);
    EXPECT_EQ(logs.front(), "2026-11-04_08-00-00.log");
    EXPECT_EQ(logs.back(), created.filename().string());
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "2026-10-01_08-00-00.log.bak"));
    platform::close_fd(fd);
}

TEST(TraceLog, AFolderThatCannotBeMadeGivesNoLog)
{
    const std::string file = write_temp_image({1}, "not-a-folder");
    fs::path created;
    EXPECT_EQ(create_trace_log(fs::path(file) / "logs", 1798000000, created), -1);
    EXPECT_TRUE(created.empty());
}

#ifndef _WIN32
// A whole update with the trace on standard output, in a child process: standard output is a
// pipe that is `reader_gone`, or that nobody reads. Exits 0 when the update completed and the
// log holds every line, 1 otherwise.
[[noreturn]] void update_with_unread_stdout(bool reader_gone, std::size_t image_size, bool log_possible = true)
{
    ::alarm(60);  // a stalled transfer ends the child, and fails the test
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::_Exit(3);
    if (reader_gone) ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], platform::STDOUT_FD);
    const std::string state = log_possible ? temp_dir() + "/state-" + std::to_string(::getpid()) : "/dev/full/state";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    platform::ignore_broken_pipes();
    set_trace_sink(nullptr);
    start_trace_output(TraceConsole::standard_output);
    fake_hid::reset();
    fake_hid::install_virtual_clock();
    fake_hid::add_device({});
    FileList files;
    files[0] = write_temp_image(pattern_image(image_size));
    const RunOutcome outcome = process_file(files, {});
    flush_trace(std::chrono::seconds(1));  // the log's lines; the console may never take its own
    const std::string log = read_file(trace_log_path());
    const bool logged = log.find("Opened HID IAP successfully\n") != std::string::npos &&
                        log.ends_with("Update complete.\n") && log.find("trace lines dropped") == std::string::npos;
    const bool log_as_expected = log_possible ? logged : trace_log_path().empty();
    std::_Exit(outcome == RunOutcome::completed && log_as_expected ? 0 : 1);
}

TEST(TraceOutput, AClosedPipeOnStandardOutputDoesNotEndTheUpdate)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir();  // made here, so that the child's files go where this process removes them
    EXPECT_EXIT(update_with_unread_stdout(true, 5000), ::testing::ExitedWithCode(0), "");
}

TEST(TraceOutput, NoPlaceForTheLogDoesNotFailTheUpdate)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir();
    EXPECT_EXIT(update_with_unread_stdout(true, 5000, false), ::testing::ExitedWithCode(0), "");
}

TEST(TraceOutput, AStandardOutputNobodyReadsDoesNotStallTheUpdate)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir();
    // 3 MB: some 1500 acknowledgement lines, well past what a pipe holds.
    EXPECT_EXIT(update_with_unread_stdout(false, 3u << 20), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
