// --metrics against the collectors a floor runs: the file a station keeps, checked by promtool and
// read by a real node exporter's textfile collector, served on a port of the test's own.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/signed_release.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "cli/flash.h"
#include "cli/metrics.h"
#include "engine/sha256.h"
#include "os/platform.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this; it is handed to posix_spawn so that the exporter
// gets the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The collectors' programs, unpacked from their Debian packages by the test script.
const std::string PROMTOOL = std::string(HALVEX_UNPACKED_DIR) + "/prometheus/usr/bin/promtool";
const std::string NODE_EXPORTER =
    std::string(HALVEX_UNPACKED_DIR) + "/prometheus-node-exporter/usr/bin/prometheus-node-exporter";

std::string read_file(const fs::path& path)
{
    // A file that cannot be opened gives an empty string, not an error, so a missing file shows up
    // where a caller looks for text in it.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a command line in the shell; its exit status and its output and errors together.
std::pair<int, std::string> run(const std::string& command)
{
    std::string output;
    // The command reaches the shell as it stands, so callers put paths in single quotes
    // themselves. The redirection is added at its end and so applies to the last command in it.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // Waits for the command and gives its wait status, which has to be unpacked. A command that a
    // signal ended has no exit status and gives -1, the same as one that could not be started.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Gives each test a directory, two images and a clean set of fake units. station() then runs
// flash_main inside the test's own process, and the tests judge the run by its exit status and by
// what it leaves in `file`.
class Metrics : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake units are shared by the whole process, so those of an earlier run have to go
        // first; tests that run a second station reset them again for the same reason.
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        // The counter gives each test a directory of its own, which the check that nothing but the
        // metrics file is left there relies on.
        dir = fs::path(temp_dir()) / ("metrics-" + std::to_string(counter++));
        fs::create_directories(dir);
        file = dir / "halvex-station-line1.prom";
        // One completed unit takes both images, 5000 + 2500 = 7500 bytes, the figure expected of
        // halvex_flashed_bytes_total.
        images[0] = pattern_image(5000, 3);
        images[1] = pattern_image(2500, 4);
        for (int row = 0; row < 2; ++row)
            paths[row] = write_temp_image(images[row], "m" + std::to_string(row) + ".bin");
    }
    void TearDown() override
    {
        // The language is set for the whole process, so it goes back to English for the tests that
        // follow.
        set_current_language("en");
        trace_capture::stop();
    }
    // A station over two units, one of which refuses its start; `more`: its rules.
    int station(const std::string& name, const std::vector<std::string>& more = {})
    {
        fake_hid::add_device(fake_hid::unit_on_port("1-1", L"M1"));
        auto refusing = fake_hid::unit_on_port("2-1", L"M2");
        // The refusal ends this unit as failed with the reason start_refused, while the unit on
        // 1-1 completes.
        refusing.start_replies = {fake_hid::StartReply::WrongCommand};
        fake_hid::add_device(refusing);
        // `io` gets only the descriptors, so these two have to live until flash_main returns.
        CaptureFile out("stdout"), err("stderr");
        FlashIo io;
        io.console.out_fd = out.fd();
        io.console.err_fd = err.fd();
        // Each lookup finds nothing, so variables set on the machine running the tests cannot
        // change the run.
        io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        io.watch_devices = fake_hid::watch_devices;
        std::vector<std::string> arguments = {"--station", "--station-name", name,   "--metrics", file.string(),
                                              "--main",    paths[0],         "--ui", paths[1]};
        arguments.insert(arguments.end(), more.begin(), more.end());
        // The exit status: 1 when one of the two units failed and no rule stepped in, 9 when the
        // line was stopped.
        return flash_main(arguments, io);
    }

    static inline int counter = 0;
    fs::path dir;
    fs::path file;
    std::array<std::vector<std::uint8_t>, 2> images;
    std::array<std::string, 2> paths;
};

TEST_F(Metrics, AStationKeepsItsCountsInOneFileReplacedWhole)
{
    EXPECT_EQ(station("line1"), 1);
    const std::string text = read_file(file);
    // Samples are sought together with their newline, so that a value of 1 does not match 10.
    // Lines that begin with # are sought without it, because the start time's HELP line is given
    // here only up to its text.
    for (const std::string line :
         {"halvex_units_total{station=\"line1\",port=\"1-1\",result=\"completed\",reason=\"\"} 1",
          "halvex_units_total{station=\"line1\",port=\"2-1\",result=\"failed\",reason=\"start_refused\"} 1",
          "halvex_first_pass_units_total{station=\"line1\",port=\"1-1\",result=\"completed\"} 1",
          "halvex_first_pass_units_total{station=\"line1\",port=\"2-1\",result=\"failed\"} 1",
          "halvex_unit_duration_seconds_count{station=\"line1\"} 2",
          "halvex_unit_duration_seconds_bucket{station=\"line1\",le=\"+Inf\"} 2",
          "halvex_flashed_bytes_total{station=\"line1\"} 7500", "halvex_units_running{station=\"line1\"} 0",
          "# TYPE halvex_units_total counter", "# TYPE halvex_unit_duration_seconds histogram",
          "# HELP halvex_station_start_time_seconds ",
          "# HELP halvex_first_pass_units_total Units on their first pass since the station started (its last "
          "100,000 serial numbers)"})
        EXPECT_NE(text.find(line + (line.starts_with("#") ? "" : "\n")), std::string::npos) << line << "\n" << text;
    // Only the first digit of the time is given, with no newline after it, so any time that begins
    // with 1 will do.
    EXPECT_NE(text.find("halvex_last_unit_end_timestamp_seconds{station=\"line1\"} 1"), std::string::npos);
    // Renamed into place: nothing else is left in the directory.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Comparing the whole list makes a leftover temporary file fail the test too.
    EXPECT_EQ(names, std::vector<std::string>{"halvex-station-line1.prom"});
}

TEST(StationMetricsCounts, RetestsAreNoFirstPassAndRetriesAreCounted)
{
    // A fixed start time, so that the text can be compared to the last digit, 1797832800.000.
    StationMetrics metrics("s", std::chrono::system_clock::time_point(std::chrono::seconds(1797832800)));
    UnitRecord unit;
    unit.port = "1-1";
    unit.serial = "R1";
    unit.outcome = Outcome::start_no_reply;
    // Another program was flashing it first: a refusal, no attempt of this station's.
    unit.outcome = Outcome::in_use;
    // Ends without a unit_started before it. It counts in halvex_units_total but adds nothing to
    // the durations: the bucket up to 10 seconds holds one unit, the 7-second one that follows.
    metrics.unit_finished(unit);
    unit.outcome = Outcome::start_no_reply;
    unit.duration_ms = 7000;
    metrics.unit_started();
    EXPECT_NE(metrics.text().find("halvex_units_running{station=\"s\"} 1\n"), std::string::npos);
    metrics.unit_finished(unit);
    unit.outcome = Outcome::completed;  // the same unit again, completed at its second attempt
    // Two attempts are one retry, as the first attempt is not counted as one.
    unit.attempts = 2;
    unit.duration_ms = 70000;
    metrics.unit_finished(unit);
    const std::string text = metrics.text();
    EXPECT_NE(text.find("halvex_units_total{station=\"s\",port=\"1-1\",result=\"failed\",reason=\"in_use\"} 1\n"),
              std::string::npos)
        << text;
    // R1 failed twice, as in_use and as start_no_reply, yet only one of these is a first pass.
    EXPECT_NE(text.find("halvex_first_pass_units_total{station=\"s\",port=\"1-1\",result=\"failed\"} 1\n"),
              std::string::npos);
    // Sought without a value: the series must be absent altogether, since the unit's completed end
    // was a retest.
    EXPECT_EQ(text.find("halvex_first_pass_units_total{station=\"s\",port=\"1-1\",result=\"completed\"}"),
              std::string::npos);
    EXPECT_NE(text.find("halvex_retries_total{station=\"s\",port=\"1-1\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("halvex_unit_duration_seconds_bucket{station=\"s\",le=\"10\"} 1\n"), std::string::npos);
    // Buckets are cumulative: 7 seconds falls within 10, and 70 seconds joins it within 90, which
    // makes 2. The sum is 7 + 70 = 77.
    EXPECT_NE(text.find("halvex_unit_duration_seconds_bucket{station=\"s\",le=\"90\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("halvex_unit_duration_seconds_sum{station=\"s\"} 77.000\n"), std::string::npos);
    EXPECT_NE(text.find("halvex_station_start_time_seconds{station=\"s\"} 1797832800.000\n"), std::string::npos);
    // There was one unit_started against three unit_finished, and the count still has to read 0,
    // not a negative number.
    EXPECT_NE(text.find("halvex_units_running{station=\"s\"} 0\n"), std::string::npos);
}

// A first pass is one since the station started, among its last 100,000 serial numbers: a serial
// number flashed again within them is a retest, one flashed before them is a first pass again.
TEST(StationMetricsCounts, AFirstPassIsOneAmongTheLast100000SerialNumbers)
{
    StationMetrics metrics("s", std::chrono::system_clock::time_point(std::chrono::seconds(1797832800)));
    UnitRecord unit;
    unit.port = "1-1";
    unit.outcome = Outcome::completed;
    // Reads the counter back out of the text. A missing series gives -1, which keeps it apart from
    // a count of 0; stoll stops by itself at the end of the line.
    const auto first_passes = [&] {
        const std::string text = metrics.text();
        const std::string series = "halvex_first_pass_units_total{station=\"s\",port=\"1-1\",result=\"completed\"} ";
        const auto at = text.find(series);
        return at == std::string::npos ? -1 : std::stoll(text.substr(at + series.size()));
    };
    // Fills the memory exactly: F0 to F99999 are 100,000 different serial numbers, each a first
    // pass.
    for (int i = 0; i < 100000; ++i) {
        unit.serial = "F" + std::to_string(i);
        metrics.unit_finished(unit);
    }
    unit.serial = "F0";  // still among the last 100,000: a retest
    metrics.unit_finished(unit);
    EXPECT_EQ(first_passes(), 100000);
    unit.serial = "F100000";  // one more: the oldest, F0, is forgotten
    metrics.unit_finished(unit);
    // F1 has to come before F0. Taking F0 in again would push out the oldest one left, F1, which
    // would then pass first as well and make the count 100,003.
    for (const char* serial : {"F1", "F0"}) {
        unit.serial = serial;
        metrics.unit_finished(unit);
    }
    // F100000 and the returning F0 add one each to the 100,000; F1 adds none.
    EXPECT_EQ(first_passes(), 100002) << "F1 is still a retest, F0 passes first again";
}

TEST_F(Metrics, PromtoolFindsTheFileWellFormedWhateverTheStationIsCalled)
{
    // A missing program fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_TRUE(fs::exists(PROMTOOL)) << PROMTOOL << " is missing: test.sh unpacks it";
    // A plain name, one with the three characters the text format escapes in label values (quote,
    // backslash and newline), and one with letters beyond ASCII in UTF-8.
    for (const std::string name : {"line1", "line \"7\" \\ back\nslash", "l\xc3\xadnea-\xce\xb1"}) {
        SCOPED_TRACE(name);
        // station() adds its two units on each call, so those of the previous name are removed
        // first.
        fake_hid::reset();
        station(name);
        const auto [status, output] = run("'" + PROMTOOL + "' check metrics < '" + file.string() + "'");
        EXPECT_EQ(status, 0) << output << read_file(file);
        // promtool prints what its lint finds, so silence is required besides the exit status.
        EXPECT_EQ(output, "") << "lint findings";
    }
}

// The line's rules' series, a port set aside and the line stopped among them, as promtool reads them.
TEST_F(Metrics, TheLinesRulesAreSeriesPromtoolTakes)
{
    ASSERT_TRUE(fs::exists(PROMTOOL)) << PROMTOOL << " is missing: test.sh unpacks it";
    // Both failure limits are 1, so the one refusal on 2-1 sets that port aside and stops the
    // line. The pass on 1-1 leaves the batch at 1 of 5, not complete.
    EXPECT_EQ(station("line1", {"--batch", "5", "--stop-after-failures", "1", "--set-aside-port", "1"}), 9);
    const std::string text = read_file(file);
    // The line's state is spread over one series per state, so the test looks for stopped at 1 and
    // also for stopping at 0.
    for (const std::string line :
         {"halvex_line_stops_total{station=\"line1\"} 1", "halvex_line_state{station=\"line1\",state=\"stopped\"} 1",
          "halvex_line_state{station=\"line1\",state=\"stopping\"} 0",
          "halvex_port_set_aside{station=\"line1\",port=\"2-1\"} 1", "halvex_batch_size{station=\"line1\"} 5",
          "halvex_batch_passed{station=\"line1\"} 1", "halvex_batch_complete{station=\"line1\"} 0",
          "# TYPE halvex_line_stops_total counter", "# TYPE halvex_line_state gauge"})
        EXPECT_NE(text.find(line + (line.starts_with("#") ? "" : "\n")), std::string::npos) << line << "\n" << text;
    const auto [status, output] = run("'" + PROMTOOL + "' check metrics < '" + file.string() + "'");
    EXPECT_EQ(status, 0) << output << text;
    EXPECT_EQ(output, "") << "lint findings";
}

// A free port on the loopback interface, for a server of the test's own.
int free_port()
{
    // The port is left at zero, which makes the kernel choose a free one at bind; getsockname then
    // tells which. The socket is closed before returning because the exporter has to bind that
    // port itself.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// GET `path` from the loopback port; the response's body, or nothing when nobody answers.
std::optional<std::string> http_get(int port, const std::string& path)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        // The usual answer while the exporter is still starting; the caller takes it as a reason
        // to try again.
        return std::nullopt;
    }
    // With HTTP/1.0 the server closes the connection after its response and sends the body
    // unchunked, so reading to the end of the stream gets all of it.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    os::write_all(s, request);
    std::string response;
    char buffer[8192];
    for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
    ::close(s);
    const auto body = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/1.") || body == std::string::npos) return std::nullopt;
    // Skips the four characters of the blank line that ends the headers.
    return response.substr(body + 4);
}

// What a node exporter, reading the textfile directory `dir`, serves at /metrics; nothing when it
// never answers, with what it said in `said`.
std::optional<std::string> served_by_node_exporter(const fs::path& dir, std::string& said)
{
    const int port = free_port();
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    const std::string textfiles = "--collector.textfile.directory=" + dir.string();
    // Kept beside `dir`, not in it, so that the exporter's textfile directory holds nothing but
    // the station's file.
    const fs::path log = dir.parent_path() / ("node-exporter-" + std::to_string(port) + ".log");
    // Holds pointers into the strings above, which have to outlive the spawn, and ends with the
    // null that posix_spawn needs. With the default collectors disabled, the textfile collector is
    // the one asked for.
    std::vector<const char*> argv = {NODE_EXPORTER.c_str(),  listen.c_str(),    "--collector.disable-defaults",
                                     "--collector.textfile", textfiles.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: standard output goes to the log first, then
    // standard error follows it there. The other way round, errors would go to the test's own
    // output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t exporter = -1;
    const int spawned =
        posix_spawn(&exporter, NODE_EXPORTER.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so zero is the only success.
    if (spawned != 0) {
        said = "cannot start " + NODE_EXPORTER;
        return std::nullopt;
    }
    std::optional<std::string> metrics;
    // Tries until the exporter listens, with at most 200 pauses of 50 ms, about 10 seconds of
    // waiting.
    for (int i = 0; i < 200 && !metrics; ++i) {
        metrics = http_get(port, "/metrics");
        if (!metrics) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(exporter, SIGTERM);
    ::waitpid(exporter, nullptr, 0);
    // Read after waitpid, when the exporter has ended and its log is complete.
    said = read_file(log);
    return metrics;
}

TEST_F(Metrics, ANodeExporterServesTheStationsSeriesFromItsTextfileDirectory)
{
    ASSERT_TRUE(fs::exists(NODE_EXPORTER)) << NODE_EXPORTER << " is missing: test.sh unpacks it";
    EXPECT_EQ(station("line1"), 1);
    std::string said;
    const std::optional<std::string> metrics = served_by_node_exporter(dir, said);
    // Has to be an ASSERT, as the lines below dereference `metrics`.
    ASSERT_TRUE(metrics) << "the node exporter never answered:\n" << said;
    // The exporter writes the labels in their own order, and says whether it could read the file.
    for (const std::string series :
         {"halvex_units_total{port=\"1-1\",reason=\"\",result=\"completed\",station=\"line1\"} 1",
          "halvex_units_total{port=\"2-1\",reason=\"start_refused\",result=\"failed\",station=\"line1\"} 1",
          "halvex_unit_duration_seconds_count{station=\"line1\"} 2", "halvex_units_running{station=\"line1\"} 0",
          "node_textfile_scrape_error 0"})
        EXPECT_NE(metrics->find(series + "\n"), std::string::npos) << series;
    // This series carries the file's path, which ties the exporter's answer to the very file the
    // station wrote. Its value is a time and is left unchecked.
    EXPECT_NE(metrics->find("node_textfile_mtime_seconds{file=\"" + file.string() + "\"}"), std::string::npos)
        << *metrics;
}

// A station flashing a release names it in halvex_release_info, the key's name (its user's words)
// escaped as the text format has label values: promtool takes the file, and a node exporter serves
// the series with the name as it was written.
TEST_F(Metrics, TheReleaseInfoNamesTheReleaseAndTheKeyThatSignedIt)
{
    ASSERT_TRUE(fs::exists(PROMTOOL)) << PROMTOOL << " is missing: test.sh unpacks it";
    ASSERT_TRUE(fs::exists(NODE_EXPORTER)) << NODE_EXPORTER << " is missing: test.sh unpacks it";
    station("line1");  // images named one by one: no release to name
    EXPECT_EQ(read_file(file).find("halvex_release_info"), std::string::npos) << read_file(file);
    fake_hid::reset();
    // The name has a quote and a backslash, which must be escaped, and a letter beyond ASCII,
    // which must come through unchanged.
    const MinisignKeyPair key = named_key_pair("line", "Line \"7\" \\ k\u00e9y");
    const SignedRelease release = signed_release({images[0], images[1], {}}, key, "2.4.1-rc.2");
    const std::string manifest = read_file(release.manifest);
    // Hashed from the manifest's bytes as they are on disk, the value the label has to match.
    const std::string manifest_sha256 =
        sha256_hex({reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()});
    // Pads the id with leading zeros to 16 characters: one of 15 gets a single zero. The id must
    // not be longer than 16, or the unsigned subtraction would wrap round.
    const std::string key_id = std::string(16 - key.id.size(), '0') + key.id;
    fake_hid::add_device(fake_hid::unit_on_port("1-1", L"M1"));
    // Set up by hand because station() passes its images by --main and --ui and adds a unit that
    // refuses; with one good unit the run is expected to end with 0.
    CaptureFile out("stdout"), err("stderr");
    FlashIo io;
    io.console.out_fd = out.fd();
    io.console.err_fd = err.fd();
    io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    io.watch_devices = fake_hid::watch_devices;
    ASSERT_EQ(flash_main({"--station", "--station-name", "line1", "--metrics", file.string(), "--release",
                          release.manifest, "--trust", key.public_key},
                         io),
              0)
        << err.text();
    const std::string text = read_file(file);
    EXPECT_NE(text.find("# TYPE halvex_release_info gauge\n"), std::string::npos) << text;
    // In the file, each quote in the key's name has a backslash before it and the backslash is
    // doubled.
    EXPECT_NE(text.find("halvex_release_info{station=\"line1\",version=\"2.4.1-rc.2\",manifest_sha256=\"" +
                        manifest_sha256 + "\",key=\"Line \\\"7\\\" \\\\ k\u00e9y\",key_id=\"" + key_id + "\"} 1\n"),
              std::string::npos)
        << text;
    const auto [status, lint] = run("'" + PROMTOOL + "' check metrics < '" + file.string() + "'");
    EXPECT_EQ(status, 0) << lint << text;
    EXPECT_EQ(lint, "") << "lint findings";

    std::string said;
    const std::optional<std::string> metrics = served_by_node_exporter(dir, said);
    ASSERT_TRUE(metrics) << "the node exporter never answered:\n" << said;
    // The same series with its labels in alphabetical order and the same escapes, so the name
    // survived being read and written again.
    EXPECT_NE(
        metrics->find("halvex_release_info{key=\"Line \\\"7\\\" \\\\ k\u00e9y\",key_id=\"" + key_id +
                      "\",manifest_sha256=\"" + manifest_sha256 + "\",station=\"line1\",version=\"2.4.1-rc.2\"} 1\n"),
        std::string::npos)
        << *metrics;
    EXPECT_NE(metrics->find("node_textfile_scrape_error 0\n"), std::string::npos);
}

}  // namespace
