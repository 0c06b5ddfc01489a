// Each unit's entries in the systemd journal, caught on a journal socket of the test's own
// (tests/support/test_journal.h).
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/signed_release.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_journal.h"
#include "tests/support/trace_capture.h"

#include "cli/flash.h"
#include "cli/journal.h"
#include "cli/journal_queue.h"
#include "engine/sha256.h"
#include "outcomes/outcome_table.h"
#include "tests/support/outcomes.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class Journal : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        image = pattern_image(5000, 91);
        path = write_temp_image(image, "journal.bin");
        ASSERT_TRUE(journal.listen());
    }
    void TearDown() override { trace_capture::stop(); }
    int flash(const std::vector<std::string>& arguments, std::function<void(FlashIo&)> more = nullptr)
    {
        FlashIo io;
        io.watch_devices = fake_hid::watch_devices;
        io.console.out_fd = out.fd();
        io.console.err_fd = err.fd();
        io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        io.journal_socket = journal.path;
        if (more) more(io);
        return flash_main(arguments, io);
    }
    std::vector<std::uint8_t> image;
    std::string path;
    TestJournal journal;
    CaptureFile out{"stdout"}, err{"stderr"};
};

// A unit is two entries: one as it starts, one as it ends, each kind with its own MESSAGE_ID, so
// that a floor's collected journals can be asked for each.
TEST_F(Journal, EachUnitIsAStartAndAnEndEntry)
{
    struct Case {
        const char* name;
        bool refuses;
        int exit_code;
        const char* result;
        const char* reason;
        const char* priority;
        std::string_view message_id;
    } cases[] = {
        {"passing", false, 0, "completed", "", "6", JOURNAL_UNIT_COMPLETED},
        {"failing", true, 1, "failed", "start_refused", "3", JOURNAL_UNIT_FAILED},
    };
    std::set<std::string> units_seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_hid::reset();
        fake_hid::DeviceScript unit;
        unit.port = "1-1";
        unit.serial = L"HX0042";
        if (c.refuses) unit.start_replies = {fake_hid::StartReply::WrongCommand};
        fake_hid::add_device(unit);
        EXPECT_EQ(flash({"--main", path, "--journal", "--station-name", "line7"}), c.exit_code) << err.text();
        const auto entries = journal.entries();
        ASSERT_EQ(entries.size(), 2u) << err.text();
        const Fields started = as_map(entries[0]);
        EXPECT_EQ(started.at("MESSAGE_ID"), JOURNAL_UNIT_STARTED);
        EXPECT_EQ(started.at("MESSAGE"), "unit on port 1-1 (serial HX0042): started");
        EXPECT_EQ(started.at("HALVEX_STATION"), "line7");
        EXPECT_EQ(started.at("HALVEX_IMAGE_MAIN_SHA256").size(), 64u);

        const Fields& e = as_map(entries[1]);
        EXPECT_EQ(e.at("MESSAGE_ID"), c.message_id);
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
        // A unit's two entries name it alike, and no other unit's do: a start without its end
        // can be told.
        EXPECT_FALSE(e.at("HALVEX_UNIT").empty());
        EXPECT_EQ(e.at("HALVEX_UNIT"), started.at("HALVEX_UNIT"));
        EXPECT_TRUE(units_seen.insert(e.at("HALVEX_UNIT")).second) << "two units share " << e.at("HALVEX_UNIT");
    }
}

// A serial number is whatever bytes a device reports: none of them may start a line or a field of
// the entry, or act on the terminal that shows it.
TEST_F(Journal, ADevicesOwnBytesCannotForgeALineOrAField)
{
    fake_hid::DeviceScript unit;
    unit.port = "1-1";
    unit.serial = L"EVIL\x1b[2J\nMESSAGE=forged\x9b\u202e";
    fake_hid::add_device(unit);
    const std::string hostile = write_temp_image(image, "new\nline.bin");
    EXPECT_EQ(flash({"--main", hostile, "--journal"}), 0) << err.text();
    const auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        std::map<std::string, int> seen;
        for (const auto& [key, value] : entry) {
            seen[key]++;
            EXPECT_EQ(value.find('\n'), std::string::npos) << key << " holds a newline";
            EXPECT_EQ(value.find('\x1b'), std::string::npos) << key << " holds an escape";
            EXPECT_EQ(value.find("\u202e"), std::string::npos) << key << " reorders the line";
            EXPECT_EQ(value.find("\xc2\x9b"), std::string::npos) << key << " holds a C1 control";
        }
        for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key << " is there twice";
        EXPECT_EQ(as_map(entry).at("HALVEX_SERIAL"), "EVIL\\x1b[2J\\x0aMESSAGE=forged\\xc2\\x9b\\u202e");
    }
}

// A unit flashed from a release: both its entries name the release, and the key's name is escaped
// as a user's words are (a key named by its file's name may hold any bytes). A unit flashed from
// images named one by one names none.
TEST_F(Journal, BothEntriesOfAUnitNameItsRelease)
{
    const MinisignKeyPair key = named_key_pair("dev\x1b[2J\nkey", "");
    const SignedRelease release = signed_release({image, {}, {}}, key, "2.4.1+build.7");
    const std::string manifest = read_file_text(release.manifest);
    const std::string manifest_sha256 =
        sha256_hex({reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()});
    const std::string key_id = std::string(16 - key.id.size(), '0') + key.id;
    fake_hid::add_device(fake_hid::unit_on_port("1-1", L"HX7"));
    EXPECT_EQ(flash({"--release", release.manifest, "--trust", key.public_key, "--journal"}), 0) << err.text();
    const auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 2u) << err.text();
    for (const auto& entry : entries) {
        const Fields e = as_map(entry);
        SCOPED_TRACE(e.at("MESSAGE_ID"));
        EXPECT_EQ(e.at("HALVEX_RELEASE_VERSION"), "2.4.1+build.7");
        EXPECT_EQ(e.at("HALVEX_RELEASE_MANIFEST_SHA256"), manifest_sha256);
        EXPECT_EQ(e.at("HALVEX_RELEASE_KEY"), "dev\\x1b[2J\\x0akey");
        EXPECT_EQ(e.at("HALVEX_RELEASE_KEY_ID"), key_id);
        EXPECT_EQ(e.at("HALVEX_IMAGE_MAIN_FILE"), release.image_path(0));
    }
    const Fields ended = as_map(entries[1]);
    EXPECT_NE(ended.at("HALVEX_RECORD")
                  .find(R"("release":{"version":"2.4.1+build.7","manifest_sha256":")" + manifest_sha256 +
                        R"(","key":"dev\u001b[2J\nkey","key_id":")" + key_id + "\"}"),
              std::string::npos)
        << ended.at("HALVEX_RECORD");

    fake_hid::reset();
    fake_hid::add_device(fake_hid::unit_on_port("1-1", L"HX8"));
    EXPECT_EQ(flash({"--main", path, "--journal"}), 0) << err.text();
    for (const auto& entry : journal.entries())
        for (const auto& [field, value] : entry) EXPECT_FALSE(field.starts_with("HALVEX_RELEASE")) << field;
}

// Where no journal listens the station says so once and goes on, and tries again at every unit: a
// journal that comes back gets the next unit's entries.
TEST_F(Journal, AJournalThatIsGoneIsSaidOnceAndTriedAgainAtTheNextUnit)
{
    journal.close();
    std::promise<int> ended;
    auto exit_code = ended.get_future();
    ServiceInbox signals;
    std::thread station([&] {
        ended.set_value(flash({"--station", "--continuous", "--main", path, "--journal"},
                              [&](FlashIo& io) { io.signals = &signals; }));
    });
    const auto plug = [&](const char* port, const wchar_t* serial) {
        fake_hid::DeviceScript unit;
        unit.path = std::string("/dev/hidraw-") + port;
        unit.port = port;
        unit.serial = serial;
        fake_hid::add_device(unit);  // its watch tells the station
    };
    const auto said = [&] { return err.text(); };
    plug("2-1", L"FIRST");
    for (int i = 0; i < 500 && said().find("cannot go to the journal") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 500 && trace_capture::lines().size() < 10; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);  // the first unit's end entry, which no journal takes either
    ASSERT_TRUE(journal.listen());
    plug("3-1", L"SECOND");
    std::vector<std::vector<std::pair<std::string, std::string>>> caught;
    for (int i = 0; i < 500 && caught.size() < 2; ++i) {
        for (auto& e : journal.entries()) caught.push_back(std::move(e));
        std::this_thread::sleep_for(10ms);
    }
    signals.post(os::StopSignal::terminate);
    ASSERT_EQ(exit_code.wait_for(10s), std::future_status::ready);
    station.join();
    EXPECT_EQ(exit_code.get(), 0);
    const std::string text = said();
    const std::size_t first = text.find("cannot go to the journal");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("cannot go to the journal", first + 1), std::string::npos) << "said more than once: " << text;
    ASSERT_EQ(caught.size(), 2u);
    EXPECT_EQ(as_map(caught[0]).at("HALVEX_SERIAL"), "SECOND");
    EXPECT_EQ(as_map(caught[1]).at("MESSAGE_ID"), JOURNAL_UNIT_COMPLETED);
}

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long long count_of(const std::string& text, const std::string& part)
{
    long long count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::pair<int, std::string> shell(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A journal that does not read (its queue full, as journald's is when it cannot keep up) holds up
// no unit: a station flashes its two units, records them and ends on its own. The sender is held
// in its first send for good, so the unit's other entries wait in the queue (one place, here)
// or do not fit; at the end the four are counted in the summary, the JSON end and the metrics,
// and the outage is said once.
TEST_F(Journal, AJournalThatDoesNotReadHoldsUpNoUnit)
{
    ASSERT_TRUE(journal.fill());
    const std::string promtool = std::string(HALVEX_UNPACKED_DIR) + "/prometheus/usr/bin/promtool";
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        fake_hid::reset();
        fake_hid::add_device(fake_hid::unit_on_port("1-1", L"Q1"));
        fake_hid::add_device(fake_hid::unit_on_port("2-1", L"Q2"));
        const std::filesystem::path dir = std::filesystem::path(temp_dir()) / (json ? "full-json" : "full-text");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const auto record = dir / "units.jsonl";
        const auto metrics = dir / "station.prom";
        CaptureFile said_out("stdout"), said_err("stderr");
        std::vector<std::string> arguments = {"--station", "--station-name", "line9",    "--main",
                                              path,        "--journal",      "--record", record.string(),
                                              "--metrics", metrics.string()};
        if (json) arguments.emplace_back("--json");
        std::promise<int> ended;
        auto exit_code = ended.get_future();
        std::thread station([&] {
            ended.set_value(flash(arguments, [&](FlashIo& io) {
                io.console.out_fd = said_out.fd();
                io.console.err_fd = said_err.fd();
                io.journal_queue_entries = 1;
            }));
        });
        const bool ended_in_time = exit_code.wait_for(60s) == std::future_status::ready;
        if (!ended_in_time) journal.close();  // lets a station held in its send go, so the test can end
        station.join();
        ASSERT_TRUE(ended_in_time) << "the station waited for the journal";
        EXPECT_EQ(exit_code.get(), 0) << said_err.text();

        const std::string records = file_text(record);
        EXPECT_EQ(count_of(records, "\n"), 2) << "one line a unit";
        EXPECT_EQ(count_of(records, "\"result\":\"completed\""), 2) << records;
        const std::string out = said_out.text();
        const std::string notices = json ? out : said_err.text();
        EXPECT_EQ(count_of(notices, "the journal is not reading"), 1) << notices;
        EXPECT_EQ(count_of(notices, "cannot go to the journal"), 0) << notices;
        if (json) {
            const std::string last = out.substr(out.rfind("{\"event\":\"run_end\""));
            EXPECT_NE(last.find("\"journal_entries_lost\":4"), std::string::npos) << last;
        } else {
            EXPECT_NE(out.find("the journal is incomplete: 4 unit entries did not reach it"), std::string::npos) << out;
        }
        const std::string series = file_text(metrics);
        EXPECT_NE(series.find("halvex_journal_entries_lost_total{station=\"line9\"} 4\n"), std::string::npos) << series;
        ASSERT_TRUE(std::filesystem::exists(promtool)) << promtool << " is missing: test.sh unpacks it";
        const auto [status, lint] = shell("'" + promtool + "' check metrics < '" + metrics.string() + "'");
        EXPECT_EQ(status, 0) << lint;
        EXPECT_EQ(lint, "") << "lint findings";
    }
}

// A continuous station whose journal does not read still takes each unit as it is plugged in, and
// a SIGTERM still stops it: the journal is given a bounded time at the end, not for ever.
TEST_F(Journal, ASigtermStopsAStationWhoseJournalDoesNotRead)
{
    ASSERT_TRUE(journal.fill());
    const auto record = std::filesystem::path(temp_dir()) / "full-continuous.jsonl";
    std::filesystem::remove(record);
    std::promise<int> ended;
    auto exit_code = ended.get_future();
    ServiceInbox signals;
    std::thread station([&] {
        ended.set_value(flash({"--station", "--continuous", "--main", path, "--journal", "--record", record.string()},
                              [&](FlashIo& io) { io.signals = &signals; }));
    });
    const auto recorded = [&] { return count_of(file_text(record), "\"result\":\"completed\""); };
    for (const auto& [port, serial] : {std::pair{"2-1", L"C1"}, std::pair{"3-1", L"C2"}}) {
        fake_hid::DeviceScript unit = fake_hid::unit_on_port(port, serial);
        unit.path = std::string("/dev/hidraw-") + port;
        const long long before = recorded();
        fake_hid::add_device(unit);  // its watch tells the station
        for (int i = 0; i < 1000 && recorded() == before; ++i) std::this_thread::sleep_for(10ms);
    }
    const long long units = recorded();
    signals.post(os::StopSignal::terminate);
    const bool ended_in_time = exit_code.wait_for(30s) == std::future_status::ready;
    if (!ended_in_time) journal.close();  // lets a station held in its send go, so the test can end
    station.join();
    ASSERT_TRUE(ended_in_time) << "SIGTERM did not stop the station";
    EXPECT_EQ(exit_code.get(), 0) << err.text();
    EXPECT_EQ(units, 2) << "a unit was held up by the journal";
    EXPECT_NE(out.text().find("the journal is incomplete: 4 unit entries did not reach it"), std::string::npos)
        << out.text();
}

// A journal that stops reading is said once for each time it stops: not for every entry dropped,
// and again once it has caught up and stopped anew.
TEST(JournalQueueOutages, EachTimeTheJournalStopsReadingIsToldOnce)
{
    TestJournal journal;
    ASSERT_TRUE(journal.listen());
    std::mutex mutex;
    int told = 0;
    JournalQueue queue(journal.path, 4, [&](JournalTrouble trouble, const std::error_code&) {
        std::lock_guard hold(mutex);
        if (trouble == JournalTrouble::not_reading) ++told;
    });
    const auto told_now = [&] {
        std::lock_guard hold(mutex);
        return told;
    };
    const os::JournalFields entry = {{"MESSAGE", "unit"}};
    for (int outage = 1; outage <= 2; ++outage) {
        SCOPED_TRACE(outage);
        ASSERT_TRUE(journal.fill());
        // One entry in the sender's send, four in the queue, the rest dropped.
        int pushed = 0;
        while (queue.push(entry)) ++pushed;
        for (int i = 0; i < 5; ++i) pushed += queue.push(entry) ? 1 : 0;
        EXPECT_EQ(told_now(), outage);
        // The journal reads again: it takes what waited, and the outage is over.
        int taken = 0;
        for (int i = 0; i < 500 && taken < pushed; ++i) {
            taken += journal.drain();
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(taken, pushed);
    }
    queue.finish(0ms);
    EXPECT_EQ(told_now(), 2);
    EXPECT_GE(queue.lost(), 10);
}

// The message catalogue the package installs, as systemd's own tool takes it into a root of the
// test's own: every kind of entry explained, and every reason a failed unit can give named.
TEST(JournalCatalogue, SystemdTakesItAndItExplainsEveryKindOfEntry)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(temp_dir()) / "catalogue-root";
    fs::create_directories(root / "usr/lib/systemd/catalog");
    const fs::path source = fs::path(HALVEX_SOURCE_DIR) / "packaging/halvex-flash.catalog";
    fs::copy_file(source, root / "usr/lib/systemd/catalog/halvex-flash.catalog", fs::copy_options::overwrite_existing);
    const auto run = [](const std::string& command) {
        std::string output;
        FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
        char buffer[4096];
        while (pipe != nullptr)
            if (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
                output.append(buffer, n);
            } else {
                break;
            }
        const int status = pipe != nullptr ? ::pclose(pipe) : -1;
        return std::pair{status, output};
    };
    const auto [updated, update_output] = run("journalctl --root='" + root.string() + "' --update-catalog");
    EXPECT_EQ(updated, 0) << update_output;
    EXPECT_EQ(update_output, "") << "systemd found fault with the file";
    EXPECT_TRUE(fs::exists(root / "var/lib/systemd/catalog/database"));
    const auto [listed, list] = run("journalctl --root='" + root.string() + "' --list-catalog");
    EXPECT_EQ(listed, 0) << list;
    for (const auto id : {JOURNAL_UNIT_STARTED, JOURNAL_UNIT_COMPLETED, JOURNAL_UNIT_FAILED})
        EXPECT_NE(list.find(std::string(id) + " halvex-flash: A unit's firmware update"), std::string::npos)
            << id << "\n"
            << list;

    std::ifstream file(source);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    for (int i = 0; i < static_cast<int>(OUTCOME_COUNT); ++i) {
        const auto outcome = static_cast<Outcome>(i);
        if (is_stage_failure(outcome) && outcome != Outcome::failed) {
            EXPECT_NE(text.find(std::string(outcome_word(outcome))), std::string::npos) << outcome_word(outcome);
        }
    }
}

}  // namespace
