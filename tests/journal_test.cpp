// Each unit's entry in the systemd journal, caught on a journal socket of the test's own: a child
// process takes a private mount namespace, puts a socket where journald's would be, and runs
// halvex-flash against the fake device with --journal; the parent parses the datagrams.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "cli/flash.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Fields = std::map<std::string, std::string>;

constexpr int SKIP = 77;

// The journal's native datagram: KEY=value lines, or KEY, a 64-bit little-endian size, the
// value's bytes and a newline for a value that holds a newline.
Fields parse_entry(const std::string& datagram)
{
    Fields fields;
    std::size_t at = 0;
    while (at < datagram.size()) {
        const std::size_t end = datagram.find('\n', at);
        const std::string line = datagram.substr(at, end - at);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
            at = end + 1;
            continue;
        }
        std::uint64_t size = 0;
        for (int i = 0; i < 8; ++i) size |= std::uint64_t{static_cast<unsigned char>(datagram[end + 1 + i])} << (8 * i);
        fields[line] = datagram.substr(end + 9, size);
        at = end + 9 + size + 1;
    }
    return fields;
}

// In a child process: a private /run with a journal socket (unless `with_journal` is false), then
// halvex-flash with `arguments`. Writes the exit status and every datagram caught to `out`.
[[noreturn]] void child(int out, const std::vector<std::string>& arguments, bool with_journal)
{
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(SKIP);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(SKIP);
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) _exit(SKIP);
    int journal = -1;
    if (with_journal) {
        ::mkdir("/run/systemd", 0755);
        ::mkdir("/run/systemd/journal", 0755);
        journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/run/systemd/journal/socket");
        if (journal < 0 || ::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(SKIP);
    }
    FlashIo io;
    io.console.out_fd = ::open("/dev/null", O_WRONLY);
    io.console.err_fd = out;  // the notices, for the parent to read
    io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    const int status = flash_main(arguments, io);
    std::string report = "EXIT " + std::to_string(status) + "\n";
    for (;;) {
        if (journal < 0) break;
        pollfd ready{journal, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) break;
        char datagram[65536];
        const ssize_t got = ::recv(journal, datagram, sizeof datagram, 0);
        if (got <= 0) break;
        const std::string size = std::to_string(got);
        report += "ENTRY " + size + "\n" + std::string(datagram, static_cast<std::size_t>(got));
    }
    (void)!::write(out, report.data(), report.size());
    _exit(0);
}

struct Caught {
    int exit_code = -1;
    std::vector<Fields> entries;
    std::string text;  // what the program said on its standard error
};

Caught run_in_child(const std::vector<std::string>& arguments, bool with_journal = true)
{
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        child(pipe_fds[1], arguments, with_journal);
    }
    ::close(pipe_fds[1]);
    std::string all;
    char buffer[65536];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Caught caught;
    if (WIFEXITED(status) && WEXITSTATUS(status) == SKIP) return caught;
    const std::size_t exit_at = all.find("EXIT ");
    caught.text = all.substr(0, exit_at);
    if (exit_at == std::string::npos) return caught;
    std::size_t at = exit_at;
    const std::size_t end = all.find('\n', at);
    caught.exit_code = std::stoi(all.substr(at + 5, end - at - 5));
    at = end + 1;
    while (at < all.size() && all.compare(at, 6, "ENTRY ") == 0) {
        const std::size_t line_end = all.find('\n', at);
        const std::size_t size = std::stoul(all.substr(at + 6, line_end - at - 6));
        caught.entries.push_back(parse_entry(all.substr(line_end + 1, size)));
        at = line_end + 1 + size;
    }
    return caught;
}

class Journal : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        image = pattern_image(5000, 91);
        path = write_temp_image(image, "journal.bin");
    }
    std::vector<std::uint8_t> image;
    std::string path;
};

TEST_F(Journal, EachUnitIsOneStructuredEntry)
{
    struct Case {
        const char* name;
        bool refuses;
        int exit_code;
        const char* result;
        const char* reason;
        const char* priority;
    } cases[] = {
        {"passing", false, 0, "completed", "", "6"},
        {"failing", true, 1, "failed", "start_refused", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_hid::reset();
        fake_hid::DeviceScript unit;
        unit.port = "1-1";
        unit.serial = L"HX0042";
        if (c.refuses) unit.start_replies = {fake_hid::StartReply::WrongCommand};
        fake_hid::add_device(unit);
        const Caught caught = run_in_child({"--main", path, "--journal", "--station-name", "line7"});
        if (caught.exit_code < 0) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(caught.exit_code, c.exit_code) << caught.text;
        ASSERT_EQ(caught.entries.size(), 1u) << caught.text;
        const Fields& e = caught.entries[0];
        EXPECT_EQ(e.at("SYSLOG_IDENTIFIER"), "halvex-flash");
        EXPECT_EQ(e.at("PRIORITY"), c.priority);
        EXPECT_EQ(e.at("HALVEX_STATION"), "line7");
        EXPECT_EQ(e.at("HALVEX_PORT"), "1-1");
        EXPECT_EQ(e.at("HALVEX_SERIAL"), "HX0042");
        EXPECT_EQ(e.at("HALVEX_RESULT"), c.result);
        EXPECT_EQ(e.at("HALVEX_REASON"), c.reason);
        EXPECT_GE(std::stoll(e.at("HALVEX_DURATION_MS")), 0);
        EXPECT_EQ(e.at("HALVEX_IMAGE_MAIN_SHA256").size(), 64u);
        EXPECT_EQ(e.at("HALVEX_IMAGE_MAIN_BYTES"), std::to_string(image.size()));
        EXPECT_EQ(e.count("HALVEX_IMAGE_UI_SHA256"), 0u) << "no UI image was named";
        EXPECT_EQ(e.at("MESSAGE").rfind(std::string("unit on port 1-1 (serial HX0042): ") + c.result, 0), 0u)
            << e.at("MESSAGE");
        EXPECT_NE(e.at("HALVEX_RECORD").find("\"port\":\"1-1\""), std::string::npos);
    }
}

TEST_F(Journal, WithoutAJournalItSaysSoOnceAndGoesOn)
{
    for (const char* port : {"2-1", "3-1"}) {
        fake_hid::DeviceScript unit;
        unit.path = std::string("/dev/hidraw-") + port;
        unit.port = port;
        fake_hid::add_device(unit);
    }
    const Caught caught = run_in_child({"--station", "--main", path, "--journal"}, false);
    if (caught.exit_code < 0) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(caught.exit_code, 0) << "both units completed: " << caught.text;
    const std::string notice = "cannot go to the journal";
    const std::size_t first = caught.text.find(notice);
    ASSERT_NE(first, std::string::npos) << caught.text;
    EXPECT_EQ(caught.text.find(notice, first + 1), std::string::npos) << "said more than once: " << caught.text;
}

}  // namespace
