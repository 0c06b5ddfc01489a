// halvex-flash's record file when it cannot be written: a full disk or the file-size limit in the
// middle of a line, a file or folder this user may not write, a FIFO. The file never keeps part of
// a line, the flasher lives on and finishes the unit, the failure is said, and the exit status
// says the record is incomplete. Each case runs in a child process of its own, which may change
// its limits, its user or its mounts.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "cli/flash.h"

#include "os/platform.h"
#include "texts/texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A line as the record holds them, long enough to stand for a unit's.
std::string earlier_line(int n)
{
    return R"({"start":"2026-12-21T06:20:01.002Z","port":"9-9","serial":"EARLIER)" + std::to_string(n) +
           R"(","result":"completed"})";
}

struct Case {
    const char* name;
    // Makes the record file (or keeps it from being made), in the child, before the flasher runs;
    // returns the record's path, or empty when the case cannot be made here (the reason in `skip`).
    std::function<std::string(const std::string& dir, std::string& skip)> prepare;
    int exit_code;
    const char* said;     // a part of what halvex-flash says on standard error
    bool flashed = true;  // the unit is flashed all the same
};

class RecordFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        trace_capture::start();
        image = pattern_image(5000, 11);
        image_path = write_temp_image(image, "record-test.bin");
    }
    void TearDown() override { trace_capture::stop(); }

    std::vector<std::uint8_t> image;
    std::string image_path;
};

// Exits with the flasher's status, 100 + why when the case could not run, 99 when the device did
// not get the image it should have.
[[noreturn]] void flash_in_child(const Case& c, const std::string& dir, const std::string& image_path,
                                 const std::vector<std::uint8_t>& image, int err_fd, int skip_fd)
{
    std::string skip;
    const std::string record = c.prepare(dir, skip);
    if (record.empty()) {
        (void)!::write(skip_fd, skip.data(), skip.size());
        std::_Exit(100);
    }
    fake_hid::reset();
    fake_hid::install_virtual_clock();
    const int device = fake_hid::add_device({.serial = L"R1", .port = "1-1"});
    FlashIo io;
    io.watch_devices = fake_hid::watch_devices;
    io.console.out_fd = ::open("/dev/null", O_WRONLY);
    io.console.err_fd = err_fd;
    io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    const int code = flash_main({"--main", image_path, "--record", record}, io);
    const auto stages = fake_hid::stages(device);
    const bool sent = stages.size() == 1 && stages[0].image == image;
    std::_Exit(sent == c.flashed ? code : 99);
}

TEST_F(RecordFailures, AFileThatCannotTakeTheLineKeepsNoPartOfItAndTheFlashGoesOn)
{
    const bool root = ::geteuid() == 0;
    // Fills `path` with whole lines up to about `size` bytes.
    const auto fill = [](const std::string& path, std::size_t size) {
        std::ofstream out(path, std::ios::binary);
        for (int n = 0; static_cast<std::size_t>(out.tellp()) + 200 < size; ++n) out << earlier_line(n) << '\n';
    };
    const std::vector<Case> cases = {
        {"the file-size limit in the middle of the line",
         [&](const std::string& dir, std::string&) {
             const std::string path = dir + "/units.jsonl";
             fill(path, 4000);
             const rlim_t limit = fs::file_size(path) + 40;  // room for part of the next line only
             const rlimit fsize{limit, limit};
             ::setrlimit(RLIMIT_FSIZE, &fsize);
             return path;
         },
         exit_code_of(Outcome::records_lost), "cannot write the record file"},
        {"a full disk in the middle of the line",
         [&](const std::string& dir, std::string& skip) -> std::string {
             if (!root) {
                 skip = "a small file system needs root to mount";
                 return {};
             }
             if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                 skip = std::string("no private mount namespace here: ") + std::strerror(errno);
                 return {};
             }
             const std::string small = dir + "/small";
             fs::create_directories(small);
             if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0) {
                 skip = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
                 return {};
             }
             const std::string path = small + "/units.jsonl";
             fill(path, 8192 - 60);
             return path;
         },
         exit_code_of(Outcome::records_lost), "cannot write the record file"},
        {"a file this user may only read",
         [&](const std::string& dir, std::string&) {
             const std::string path = dir + "/units.jsonl";
             fill(path, 1000);
             ::chmod(path.c_str(), 0444);
             if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(98);
             return path;
         },
         exit_code_of(Outcome::records_lost), "Permission denied"},
        {"a folder this user may not write in",
         [&](const std::string& dir, std::string&) {
             const std::string locked = dir + "/locked";
             fs::create_directories(locked);
             ::chmod(locked.c_str(), 0555);
             if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(98);
             return locked + "/units.jsonl";
         },
         exit_code_of(Outcome::records_lost), "Permission denied"},
        {"a FIFO that nobody reads",
         [&](const std::string& dir, std::string&) {
             const std::string path = dir + "/units.fifo";
             ::mkfifo(path.c_str(), 0600);
             return path;
         },
         exit_code_of(Outcome::usage), "is not a regular file", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string dir = temp_dir() + "/record-case-" + std::to_string(i);
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0777);  // a child that gives up root still makes its files here
        CaptureFile err("stderr");
        int skip_pipe[2];
        ASSERT_EQ(::pipe(skip_pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) flash_in_child(c, dir, image_path, image, err.fd(), skip_pipe[1]);
        ::close(skip_pipe[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        char why[256] = {};
        (void)!::read(skip_pipe[0], why, sizeof why - 1);
        ::close(skip_pipe[0]);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 100) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.name, why);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << "the flasher was killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << err.text();
        EXPECT_NE(err.text().find(c.said), std::string::npos) << err.text();
        // Whatever the file holds is whole lines of JSON, none of them part of the unit's.
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            const std::string text = read_file(entry.path());
            EXPECT_TRUE(text.empty() || text.back() == '\n') << entry.path() << " ends in part of a line";
            std::size_t at = 0;
            for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
                const std::string line = text.substr(at, end - at);
                EXPECT_TRUE(json::accept(line)) << entry.path() << ": " << line;
                EXPECT_EQ(line.find("\"R1\""), std::string::npos) << "the unit's line was written after all";
            }
        }
        ::umount2((dir + "/small").c_str(), MNT_DETACH);  // only the child mounted it; harmless
    }
}

}  // namespace
