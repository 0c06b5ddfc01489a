// halvex-flash with several devices plugged in, against the fake device: the refusal to guess,
// the choice by port and serial number, the lock that keeps two flashers out of one device, the
// station that flashes them all, its record, and the continuous station on a production line.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "cli/flash.h"
#include "engine/port_tracker.h"
#include "cli/report.h"

#include "os/platform.h"
#include "outcomes/outcome_table.h"
#include "engine/port_lock.h"
#include "os/port_lock.h"
#include "texts/texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace {

using json = nlohmann::json;
using fake_hid::StartReply;
using namespace std::chrono_literals;

std::string read_all(const std::unique_ptr<CaptureFile>& f) { return f->text(); }

std::vector<json> json_lines(const std::string& text)
{
    std::vector<json> objects;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        objects.push_back(json::parse(text.substr(at, end - at)));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return objects;
}

fake_hid::DeviceScript unit(const std::string& port, const std::wstring& serial)
{
    return fake_hid::unit_on_port(port, serial);
}

class Station : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        for (int row = 0; row < 2; ++row) {
            images[row] = pattern_image(3000 + 4100 * row, 70 + row);
            paths[row] = write_temp_image(images[row], "station" + std::to_string(row) + ".bin");
        }
        record = std::filesystem::path(os::path_from_utf8(temp_dir())) / "record.jsonl";
        std::filesystem::remove(record);
    }
    void TearDown() override
    {
        EXPECT_EQ(fake_hid::open_handles(), 0);
        std::filesystem::remove(record);
        set_current_language("en");
        trace_capture::stop();
    }
    FlashIo io()
    {
        FlashIo io;
        io.console.out_fd = out->fd();
        io.console.err_fd = err->fd();
        io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        io.signals = &signals;
        io.on_status = [this](const Status& status) {
            std::function<void(const Status&)> hook;
            {
                std::lock_guard hold(watch_mutex);
                hook = on_status;
            }
            if (hook) hook(status);
        };
        io.watch_devices = [this](os::DeviceChanged changed, std::error_code& error) {
            {
                std::lock_guard hold(watch_mutex);
                watching = true;
            }
            return fake_hid::watch_devices(std::move(changed), error);
        };
        return io;
    }
    // A device event the test devices' watch would not tell by itself (a plug the system saw that
    // they do not act out, or a nudge), once the station watches.
    void trigger(os::PlaceEvent event = {})
    {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard hold(watch_mutex);
                if (watching) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        {
            std::lock_guard hold(watch_mutex);
            ASSERT_TRUE(watching) << "the station never watched for devices";
        }
        fake_hid::fire(event);
    }
    void until_records(std::size_t count)
    {
        for (int i = 0; i < 1000 && records().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(records().size(), count);
    }
    // Every status of every run, on the run's thread; set before the runs start.
    void hook_statuses(std::function<void(const Status&)> hook)
    {
        std::lock_guard hold(watch_mutex);
        on_status = std::move(hook);
    }
    int flash(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"--main", paths[0], "--ui", paths[1]});
        return flash_main(arguments, io());
    }
    std::vector<std::string> records()
    {
        std::ifstream file(record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }
    // Both images, in order, into the device `index`, and nothing else.
    void expect_flashed(int index)
    {
        const auto stages = fake_hid::stages(index);
        ASSERT_EQ(stages.size(), 2u) << "device " << index;
        EXPECT_EQ(stages[0].image, images[0]) << "device " << index;
        EXPECT_EQ(stages[1].image, images[1]) << "device " << index;
    }

    std::unique_ptr<CaptureFile> out = std::make_unique<CaptureFile>("stdout");
    std::unique_ptr<CaptureFile> err = std::make_unique<CaptureFile>("stderr");
    std::array<std::vector<std::uint8_t>, 2> images;
    std::array<std::string, 2> paths;
    std::filesystem::path record;
    ServiceInbox signals;
    std::mutex watch_mutex;
    bool watching = false;                         // under watch_mutex
    std::function<void(const Status&)> on_status;  // under watch_mutex
};

TEST_F(Station, TwoDevicesAndNoChoiceAreRefusedBeforeEitherIsTouched)
{
    fake_hid::add_device(unit("1-1", L"A"));
    fake_hid::add_device(unit("2-1", L"B"));
    EXPECT_EQ(flash({}), exit_code_of(Outcome::usage));
    EXPECT_EQ(fake_hid::open_calls(), 0);
    const std::string text = read_all(out) + read_all(err);
    EXPECT_NE(text.find("port=1-1 serial=A"), std::string::npos) << text;
    EXPECT_NE(text.find("port=2-1 serial=B"), std::string::npos) << text;
    EXPECT_NE(text.find("--port"), std::string::npos) << text;
}

TEST_F(Station, PortOrSerialChoosesOneDeviceAndFollowsItThroughItsReboot)
{
    struct Case {
        std::vector<std::string> arguments;
        int flashed;
        bool warns;
    } cases[] = {
        {{"--port", "2-1"}, 1, false},
        {{"--serial", "B"}, 1, false},
        {{"--port=1-1", "--json"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        fake_hid::reset();
        out = std::make_unique<CaptureFile>("stdout");
        const int a = fake_hid::add_device(unit("1-1", L"A"));
        const int b = fake_hid::add_device(unit("2-1", L"B"));
        EXPECT_EQ(flash(c.arguments), exit_code_of(Outcome::completed)) << read_all(err);
        expect_flashed(c.flashed);
        EXPECT_TRUE(fake_hid::stages(c.flashed == a ? b : a).empty()) << "the neighbour was written to";
    }
    // With --json every event of the run names the device it flashed.
    const auto events = json_lines(read_all(out));
    int named = 0;
    for (const auto& e : events) {
        if (e["event"] == "start" || e["event"] == "image") continue;
        EXPECT_EQ(e.value("port", json()), "1-1") << e.dump();
        EXPECT_EQ(e.value("serial", json()), "A") << e.dump();
        named++;
    }
    EXPECT_GT(named, 5);
}

TEST_F(Station, ASerialNumberTwoDevicesShareIsFlashedOnceWithAWarning)
{
    const int a = fake_hid::add_device(unit("1-1", L"SAME"));
    const int b = fake_hid::add_device(unit("2-1", L"SAME"));
    EXPECT_EQ(flash({"--serial", "SAME"}), exit_code_of(Outcome::completed));
    expect_flashed(a);
    EXPECT_TRUE(fake_hid::stages(b).empty());
    EXPECT_NE(read_all(err).find("share the serial number SAME"), std::string::npos);
}

TEST_F(Station, ADeviceAnotherFlasherHoldsIsRefusedWithExitSixAndItsHolder)
{
    fake_hid::add_device(unit("1-1", L"A"));
    const auto other =
        os::take_port_name(port_lock_system_name("port 1-1"), false, nullptr);  // as another process holds it
    ASSERT_GE(other.handle, 0);
    EXPECT_EQ(flash({"--port", "1-1"}), 6);
    os::release_lock(other.handle);
    EXPECT_EQ(fake_hid::open_calls(), 0);
    const std::string text = read_all(err);
#ifndef _WIN32  // Windows names no holder
    EXPECT_NE(text.find("is being flashed by process " + std::to_string(::getpid())), std::string::npos) << text;
#else
    EXPECT_NE(text.find("is being flashed by"), std::string::npos) << text;
#endif
}

#ifndef _WIN32
// A flasher whose unit is rebooting between its stages still holds the unit's port: another that
// names the port is told at once that it is being flashed, and by whom, before it looks for a
// device or starts a run. The first flasher is a process of its own, held in its reboot wait.
TEST_F(Station, APortWhoseUnitRebootsUnderAnotherFlasherIsRefusedBeforeAnyDeviceIsLookedFor)
{
    int waiting[2];
    ASSERT_EQ(::pipe(waiting), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        fake_hid::reset();
        fake_hid::add_device(unit("1-1", L"A"));
        FlashIo child = io();
        child.console.out_fd = child.console.err_fd = ::open("/dev/null", O_WRONLY);
        child.signals = nullptr;
        child.on_status = [&](const Status& status) {
            if (status.key != std::string_view("wait_reconnect")) return;
            fake_hid::close_gate();  // the reboot wait never ends
            (void)!::write(waiting[1], "w", 1);
        };
        flash_main({"--port", "1-1", "--main", paths[0], "--ui", paths[1]}, child);
        ::_exit(1);
    }
    char c = 0;
    ASSERT_EQ(::read(waiting[0], &c, 1), 1);
    fake_hid::reset();  // the unit is rebooting: no device here
    const int code = flash({"--port", "1-1"});
    const int enumerations = fake_hid::enumerate_calls();
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ::close(waiting[0]);
    ::close(waiting[1]);

    EXPECT_EQ(code, 6);
    EXPECT_EQ(enumerations, 0) << "a device was looked for";
    const std::string text = read_all(err);
    EXPECT_NE(text.find("is being flashed by process " + std::to_string(first)), std::string::npos) << text;
    EXPECT_EQ(read_all(out).find("Updating firmware"), std::string::npos) << read_all(out);
}
#endif

#ifndef _WIN32
// Another process that holds a lock of port 1-1, made in a child: `hold` takes what it holds, then
// the child waits to be killed. Returns the child.
pid_t hold_in_child(const std::function<bool()>& hold)
{
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const char held = hold() ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 'n';
    const bool told = child > 0 && ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
    if (!told || held != 'y') {
        if (child > 0) ::kill(child, SIGKILL), ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

void end_child(pid_t child)
{
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// A user who may not open a unit takes the name of its port's lock: a lock that protects nothing
// is passed over, and the holder is named by its user, which it cannot disguise. A holder that
// could open the unit is obeyed.
TEST_F(Station, APortLockTakenByAUserWhoCannotOpenTheUnitIsPassedOver)
{
    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root to become";
    struct Case {
        mode_t node_mode;
        int exit_code;
        const char* said;  // in the trace or on standard error
    } cases[] = {
        {0600, exit_code_of(Outcome::completed), "of user 65534 who may not open the device: passed over"},
        {0666, 6, "is being flashed by process"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        fake_hid::reset();
        trace_capture::clear();
        err = std::make_unique<CaptureFile>("stderr");
        const std::string node = temp_dir() + "/hidraw-squatted";
        std::ofstream(node).close();
        ::chmod(node.c_str(), c.node_mode);
        auto script = unit("1-1", L"SQ");
        script.path = node;
        script.new_path_after_reboot = false;
        const int dev = fake_hid::add_device(script);
        const pid_t squatter = hold_in_child([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
            return os::take_port_name(port_lock_system_name("port 1-1"), false, nullptr).handle >= 0;
        });
        ASSERT_GT(squatter, 0);
        const int code = flash({"--port", "1-1"});
        end_child(squatter);
        EXPECT_EQ(code, c.exit_code) << read_all(err);
        std::string said = read_all(err);
        for (const auto& line : trace_capture::lines()) said += line + "\n";
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.exit_code == 6) {
            EXPECT_NE(said.find("of user 65534"), std::string::npos) << said;
            EXPECT_TRUE(fake_hid::stages(dev).empty());
        } else {
            expect_flashed(dev);
        }
    }
}

// Two flashers in network namespaces of their own do not share a port's name, but they share the
// unit's node: the second is refused while the first has the unit open, and told who holds it.
TEST_F(Station, AFlasherInAnotherNetworkNamespaceStillKeepsItsUnit)
{
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    const std::string node = temp_dir() + "/hidraw-shared";
    std::ofstream(node).close();
    auto script = unit("1-1", L"NS");
    script.path = node;
    script.new_path_after_reboot = false;
    const int dev = fake_hid::add_device(script);
    static NodeLock node_lock;
    static PortLock port_lock;
    const pid_t other = hold_in_child([&] {
        if (::unshare(CLONE_NEWNET) != 0) return false;
        port_lock = PortLock::take("port 1-1");
        node_lock = NodeLock::take(node);
        return port_lock.held() && node_lock.state() == LockState::held;
    });
    if (other < 0) GTEST_SKIP() << "no network namespace of its own here";
    const int code = flash({"--port", "1-1"});
    end_child(other);
    EXPECT_EQ(code, 6) << read_all(err);
    EXPECT_TRUE(fake_hid::stages(dev).empty()) << "written while the other flasher held it";
    EXPECT_NE(read_all(err).find("process " + std::to_string(other)), std::string::npos) << read_all(err);
}
#endif

TEST_F(Station, EveryDeviceAtOnceAndOneThatFailsLeavesTheOthersAlone)
{
    const int a = fake_hid::add_device(unit("1-1", L"A"));
    auto refusing = unit("2-1", L"B");
    refusing.start_replies = {StartReply::WrongCommand};
    const int b = fake_hid::add_device(refusing);
    auto slow = unit("3-1", L"C");
    slow.reboot_seconds = 9;
    const int c = fake_hid::add_device(slow);
    fake_hid::add_device({.path = "/dev/hidraw-mouse", .product = L"Mouse", .port = "4-1"});

    EXPECT_EQ(flash({"--station", "--record", record.string()}), exit_code_of(Outcome::failed));
    expect_flashed(a);
    expect_flashed(c);
    EXPECT_EQ(fake_hid::stages(b).size(), 1u) << "the refused start frame, nothing more";

    const std::string text = read_all(out);
    for (const char* line : {"[1-1] Update completed\n", "[2-1] Update failed. ", "[3-1] Update completed\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_NE(text.find("  2-1  B  failed: start_refused  "), std::string::npos) << text;
    EXPECT_EQ(text.find("4-1"), std::string::npos) << "a device that is not in HID IAP is none of the station's";

    const auto lines = records();
    ASSERT_EQ(lines.size(), 3u) << read_all(err);
    std::map<std::string, json> by_port;
    for (const auto& line : lines) {
        const json r = json::parse(line);
        by_port[r["port"]] = r;
    }
    EXPECT_EQ(by_port["1-1"]["result"], "completed");
    EXPECT_EQ(by_port["1-1"]["reason"], nullptr);
    EXPECT_EQ(by_port["2-1"]["result"], "failed");
    EXPECT_EQ(by_port["2-1"]["reason"], "start_refused");
    EXPECT_EQ(by_port["2-1"]["serial"], "B");
    EXPECT_EQ(by_port["2-1"]["stages"][0]["outcome"], "failed");
    EXPECT_EQ(by_port["2-1"]["stages"][1]["outcome"], "not_run");
    const json& images_of = by_port["3-1"]["images"];
    ASSERT_EQ(images_of.size(), 2u);
    EXPECT_EQ(images_of[1]["firmware"], "ui");
    EXPECT_EQ(images_of[1]["bytes"], images[1].size());
    EXPECT_EQ(images_of[0]["sha256"].get<std::string>().size(), 64u);
    for (const auto& [port, r] : by_port) {
        EXPECT_GE(r["duration_ms"].get<long long>(), 0);
        EXPECT_LE(r["start"].get<std::string>(), r["end"].get<std::string>());
    }
}

TEST_F(Station, NamedPortsOnlyAndNoneFoundIsExitThree)
{
    const int a = fake_hid::add_device(unit("1-1", L"A"));
    const int b = fake_hid::add_device(unit("2-1", L"B"));
    EXPECT_EQ(flash({"--station", "--port", "2-1"}), exit_code_of(Outcome::completed));
    EXPECT_TRUE(fake_hid::stages(a).empty());
    expect_flashed(b);
    fake_hid::reset();
    EXPECT_EQ(flash({"--station", "--json"}), exit_code_of(Outcome::no_device));
}

// A production line: units flashed as they are plugged in; a unit that comes back as its
// application, or stays in HID IAP after a refused start, is not flashed again; a port is taken
// again once its unit has been unplugged.
TEST_F(Station, AContinuousStationFlashesEachUnitOnce)
{
    std::promise<int> ended;
    auto exit_code = ended.get_future();
    std::thread station([&] {
        ended.set_value(flash({"--station", "--continuous", "--json", "--record", record.string()}));
    });

    auto first = unit("1-1", L"U1");
    first.reboots_until_application = 2;  // after its last stage it comes back as its application
    const int u1 = fake_hid::add_device(first);
    trigger();
    until_records(1);
    fake_hid::advance_clock(10);  // its reboot into the application
    trigger();

    auto refusing = unit("2-1", L"U2");
    refusing.start_replies = {StartReply::WrongCommand};
    const int u2 = fake_hid::add_device(refusing);
    trigger();
    until_records(2);
    trigger();  // still in HID IAP on its port: not tried again
    std::this_thread::sleep_for(50ms);

    // The refused unit taken away and a new one put in its place at once: the station sees both
    // only after the swap, but it heard of the removal.
    fake_hid::remove_device(u2);
    trigger({false, "port 2-1"});
    const int u3 = fake_hid::add_device(unit("2-1", L"U3"));
    trigger({true, "port 2-1"});
    until_records(3);

    signals.post(os::StopSignal::terminate);
    ASSERT_EQ(exit_code.wait_for(10s), std::future_status::ready);
    station.join();
    EXPECT_EQ(exit_code.get(), exit_code_of(Outcome::failed)) << "one unit failed";

    expect_flashed(u1);
    expect_flashed(u3);
    EXPECT_EQ(fake_hid::stages(u2).size(), 1u) << "the refused unit was tried more than once";
    const auto lines = records();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(json::parse(lines[0])["serial"], "U1");
    EXPECT_EQ(json::parse(lines[1])["reason"], "start_refused");
    EXPECT_EQ(json::parse(lines[2])["serial"], "U3");
    EXPECT_EQ(json::parse(lines[2])["result"], "completed");
    const auto events = json_lines(read_all(out));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "run_end");
    // A continuous station counts its units rather than keep them: a line runs it for months.
    EXPECT_FALSE(events.back().contains("units"));
    EXPECT_EQ(events.back()["tally"], json::parse(R"({"units":3,"completed":2,"failed":{"start_refused":1}})"));
}

// A unit replaced by another on its port while it reboots between its stages: the newcomer is
// sent nothing, and the unit is recorded as failed for it, alone or in a station. A continuous
// station then takes the newcomer as a unit of its own.
TEST_F(Station, AUnitSwappedOnItsPortDuringAReebootGetsNoMoreStages)
{
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        bool newcomer_flashed;
    } cases[] = {
        {{"--port", "1-1"}, exit_code_of(Outcome::failed), false},
        {{"--station"}, exit_code_of(Outcome::failed), false},
        {{"--station", "--continuous"}, exit_code_of(Outcome::failed), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        fake_hid::reset();
        std::filesystem::remove(record);
        const int a = fake_hid::add_device(unit("1-1", L"A"));
        std::atomic<int> b{-1};
        hook_statuses([&](const Status& status) {
            // A leaves for its reboot; B is in its place before A can come back.
            if (status.key != std::string_view("wait_reconnect") || b >= 0) return;
            fake_hid::remove_device(a);
            b = fake_hid::add_device(unit("1-1", L"B"));
        });
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--json", "--record", record.string()});
        std::promise<int> ended;
        auto exit_code = ended.get_future();
        std::thread run([&] { ended.set_value(flash(arguments)); });
        if (c.newcomer_flashed) {
            until_records(2);
            signals.post(os::StopSignal::terminate);
        }
        ASSERT_EQ(exit_code.wait_for(30s), std::future_status::ready);
        run.join();
        hook_statuses(nullptr);
        EXPECT_EQ(exit_code.get(), c.exit_code);

        ASSERT_EQ(fake_hid::stages(a).size(), 1u) << "the first stage only";
        EXPECT_EQ(fake_hid::stages(a)[0].image, images[0]);
        ASSERT_GE(b.load(), 0);
        if (c.newcomer_flashed)
            expect_flashed(b);
        else
            EXPECT_TRUE(fake_hid::stages(b).empty()) << "the newcomer was written to";
        const auto lines = records();
        ASSERT_EQ(lines.size(), c.newcomer_flashed ? 2u : 1u);
        const json first = json::parse(lines[0]);
        EXPECT_EQ(first["serial"], "A");
        EXPECT_EQ(first["result"], "failed");
        EXPECT_EQ(first["reason"], "unit_changed");
        ASSERT_EQ(first["stages"].size(), 2u);
        EXPECT_EQ(first["stages"][0]["outcome"], "complete");
        EXPECT_EQ(first["stages"][1]["outcome"], "failed");
        EXPECT_EQ(first["stages"][1]["reason"], "unit_changed");
        if (c.newcomer_flashed) {
            EXPECT_EQ(json::parse(lines[1])["serial"], "B");
            EXPECT_EQ(json::parse(lines[1])["result"], "completed");
        }
        const auto events = json_lines(read_all(out));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["event"], "run_end");
        out = std::make_unique<CaptureFile>("stdout");
    }
}

// A continuous station whose unit is pulled during its final reboot, the next unit plugged in at
// once: the next unit is a unit of its own, not the last one coming back, where a serial number
// tells them apart. Where neither has one, nothing does: the station says so and flashes neither.
TEST_F(Station, AUnitPluggedInDuringTheLastOnesFinalRebootIsFlashedWhereItCanBeToldApart)
{
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool flashed;
    } cases[] = {{L"A", L"B", true}, {L"", L"B", true}, {L"", L"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("A ") + (*c.a ? "with" : "without") + " a serial number, B " +
                     (*c.b ? "with" : "without"));
        fake_hid::reset();
        std::filesystem::remove(record);
        out = std::make_unique<CaptureFile>("stdout");
        err = std::make_unique<CaptureFile>("stderr");
        const int a = fake_hid::add_device(unit("1-1", c.a));
        std::atomic<int> b{-1};
        hook_statuses([&](const Status& status) {
            if (status.key != std::string_view("update_completed") || b >= 0) return;
            fake_hid::remove_device(a);  // pulled while it reboots into its application
            b = fake_hid::add_device(unit("1-1", c.b));
        });
        std::promise<int> ended;
        auto exit_code = ended.get_future();
        std::thread station([&] {
            ended.set_value(flash({"--station", "--continuous", "--record", record.string()}));
        });
        trigger();
        trigger({true, "port 1-1"});  // B, heard as it arrives
        const std::string said = "cannot be told apart";
        if (c.flashed) {
            until_records(2);
        } else {
            for (int i = 0; i < 1000 && (read_all(out) + read_all(err)).find(said) == std::string::npos; ++i)
                std::this_thread::sleep_for(10ms);
        }
        signals.post(os::StopSignal::terminate);
        ASSERT_EQ(exit_code.wait_for(10s), std::future_status::ready);
        station.join();
        hook_statuses(nullptr);
        EXPECT_EQ(exit_code.get(), exit_code_of(Outcome::completed));
        expect_flashed(a);
        const std::string text = read_all(out) + read_all(err);
        if (c.flashed) {
            expect_flashed(b);
            EXPECT_EQ(json::parse(records()[1])["serial"], "B");
            EXPECT_EQ(text.find(said), std::string::npos) << text;
        } else {
            EXPECT_TRUE(fake_hid::stages(b).empty()) << "a unit that cannot be told from the last was flashed";
            EXPECT_EQ(records().size(), 1u);
            EXPECT_NE(text.find("is in HID IAP on port 1-1 after the last unit there"), std::string::npos) << text;
            EXPECT_NE(text.find("Units not flashed because they could not be told from the unit before them (no "
                                "serial number): 1"),
                      std::string::npos)
                << text;
        }
    }
}

// A unit that another program is flashing is one refused unit, however often it reboots under
// that program.
TEST_F(Station, AUnitAnotherProgramFlashesIsRecordedOnceAsInUse)
{
    const auto other = os::take_port_name(port_lock_system_name("port 1-1"), false, nullptr);
    ASSERT_GE(other.handle, 0);
    int a = fake_hid::add_device(unit("1-1", L"A"));
    std::promise<int> ended;
    auto exit_code = ended.get_future();
    std::thread station([&] { ended.set_value(flash({"--station", "--continuous", "--record", record.string()})); });
    trigger();
    until_records(1);
    for (int reboot = 0; reboot < 3; ++reboot) {  // the other program's stages
        fake_hid::remove_device(a);
        trigger({false, "port 1-1"});
        a = fake_hid::add_device(unit("1-1", L"A"));
        trigger({true, "port 1-1"});
    }
    std::this_thread::sleep_for(100ms);
    os::release_lock(other.handle);
    signals.post(os::StopSignal::terminate);
    ASSERT_EQ(exit_code.wait_for(10s), std::future_status::ready);
    station.join();
    EXPECT_EQ(exit_code.get(), exit_code_of(Outcome::failed));
    const auto lines = records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0])["reason"], "in_use");
    EXPECT_EQ(fake_hid::open_calls(), 0);
}

// The tracker alone, step by step: what a look starts, as units come, reboot, stay and go.
TEST(PortTrackerSteps, AUnitIsStartedOnceUntilItsPortIsEmpty)
{
    const HidDeviceRecord iap{"/dev/hidraw1", 0x0483, 0x5750, "HID IAP", "S", "1-1"};
    HidDeviceRecord app = iap;
    app.product_string = "Halvex App";
    HidDeviceRecord again = iap;  // rebooted into HID IAP under a new node
    again.path = "/dev/hidraw2";
    const std::vector<HidDeviceRecord> none;
    const std::vector<std::string> port{"1-1"}, no_port;
    const os::PlaceEvent left{false, "port 1-1"}, came{true, "port 1-1"};

    struct Step {
        const char* what;
        std::vector<HidDeviceRecord> devices;
        std::vector<std::string> usb;
        std::vector<os::PlaceEvent> events;
        double now;
        int finish = 0;  // 1: the job completed before this look, -1: it failed
        bool starts;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{"plugged in", {iap}, port, {}, 0, 0, true},
         {"still running", {iap}, port, {}, 1, 0, false},
         {"completed, rebooting: the port is empty for a moment", none, no_port, {left}, 2, 1, false},
         {"back in HID IAP", {again}, port, {came}, 4, 0, false},
         {"still there", {again}, port, {}, 400, 0, false},
         {"unplugged", none, no_port, {left}, 401, 0, false},
         {"the next unit", {iap}, port, {came}, 402, 0, true}},
        {{"plugged in", {iap}, port, {}, 0, 0, true},
         {"completed; back as its application, unplugged and the next unit in, between two looks",
          {iap},
          port,
          {left, came, left, came},
          5,
          1,
          true}},
        {{"plugged in", {iap}, port, {}, 0, 0, true},
         {"completed; back as its application and unplugged", none, no_port, {left, came, left}, 5, 1, false},
         {"the next unit, seconds later", {iap}, port, {came}, 8, 0, true}},
        {{"plugged in", {iap}, port, {}, 0, 0, true},
         {"completed, back as its application", {app}, port, {}, 3, 1, false},
         {"unplugged", none, no_port, {}, 10, 0, false},
         {"the next unit", {iap}, port, {}, 11, 0, true}},
        {{"plugged in", {iap}, port, {}, 0, 0, true},
         {"completed and never seen again", none, no_port, {}, 2, 1, false},
         {"before its time is up", {}, no_port, {}, 100, 0, false},
         {"a unit plugged in after the time ran out", {iap}, port, {}, 200, 0, true}},
        {{"plugged in", {iap}, port, {}, 0, 0, true},
         {"refused: stays in HID IAP", {iap}, port, {}, 1, -1, false},
         {"swapped between two looks", {again}, port, {left, came}, 30, 0, true}},
    };
    for (const auto& steps : sequences) {
        PortTracker tracker(180);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            // What came and went since the last look came just before this one, after any end told.
            const double ended_at = step.now - 0.5;
            if (step.finish) tracker.finished(iap, step.finish > 0, ended_at);
            std::vector<os::PlaceEvent> events = step.events;
            for (auto& event : events) event.at = step.now;
            const auto started = tracker.look(step.devices, step.usb, events, step.now).start;
            EXPECT_EQ(started.size(), step.starts ? 1u : 0u);
        }
    }
}

// The tracker with serial numbers: another serial number on a port is another unit, whatever the
// time; the same one is the same unit; and what came and went while a unit was being flashed
// counts once its end is known.
TEST(PortTrackerSteps, UnitsAreToldByTheirSerialNumbers)
{
    const auto on_1_1 = [](std::optional<std::string> serial, const char* product = "HID IAP") {
        return HidDeviceRecord{"/dev/hidraw1", 0x0483, 0x5750, product, std::move(serial), "1-1"};
    };
    const HidDeviceRecord a = on_1_1("A"), b = on_1_1("B"), nameless = on_1_1(std::nullopt), blank = on_1_1("");
    const HidDeviceRecord a_app = on_1_1("A", "Halvex App"), nameless_app = on_1_1(std::nullopt, "Halvex App");
    const std::vector<std::string> port{"1-1"}, no_port;
    const auto left = [](double at) { return os::PlaceEvent{false, "port 1-1", at}; };
    const auto came = [](double at) { return os::PlaceEvent{true, "port 1-1", at}; };

    struct Step {
        const char* what;
        std::function<void(PortTracker&)> before;  // what the station tells the tracker first
        std::vector<HidDeviceRecord> devices;
        std::vector<os::PlaceEvent> events;
        double now;
        bool starts;
        // Units with no serial number in HID IAP where one without completed, which nothing tells
        // from it: said once.
        int not_told_apart = 0;
    };
    const auto completed = [](HidDeviceRecord unit, double at) {
        return [unit, at](PortTracker& t) { t.finished(unit, true, at); };
    };
    const auto failed = [](HidDeviceRecord unit, double at) {
        return [unit, at](PortTracker& t) { t.finished(unit, false, at); };
    };
    const auto elsewhere = [](HidDeviceRecord unit) { return [unit](PortTracker& t) { t.held_elsewhere(unit); }; };
    const std::vector<std::vector<Step>> sequences = {
        {{"A plugged in", nullptr, {a}, {}, 0, true},
         {"A completed and back in HID IAP under its own serial number",
          completed(a, 2),
          {a},
          {left(1), came(3)},
          3,
          false},
         {"and still there a long time after", nullptr, {a}, {}, 500, false}},
        {{"A plugged in", nullptr, {a}, {}, 0, true},
         {"A pulled in its final reboot and B plugged in within its time", completed(a, 2), {b}, {came(3)}, 3, true}},
        {{"A plugged in", nullptr, {a}, {}, 0, true},
         {"A failed and stays; B takes its place between two looks", failed(a, 2), {b}, {left(3), came(4)}, 4, true}},
        {{"A plugged in", nullptr, {a}, {}, 0, true},
         {"B arrives while A's end is not yet collected", nullptr, {b}, {left(3), came(4)}, 4, false},
         {"A's end collected: B is a unit of its own", completed(a, 2), {b}, {}, 5, true}},
        {{"a unit without a serial number plugged in", nullptr, {nameless}, {}, 0, true},
         {"back as its application before its end is collected", nullptr, {nameless_app}, {came(5)}, 5, false},
         {"its end collected, then unplugged", completed(nameless, 4), {}, {left(6)}, 6, false},
         {"the next unit", nullptr, {nameless}, {came(7)}, 7, true}},
        {{"A, held by another program", nullptr, {a}, {}, 0, true},
         {"refused, and rebooting under the other program", elsewhere(a), {}, {left(10)}, 10, false},
         {"back under its serial number", nullptr, {a}, {came(12)}, 12, false},
         {"in its application, then in HID IAP again much later", nullptr, {a}, {left(100), came(250)}, 250, false},
         {"B in its place", nullptr, {b}, {left(260), came(261)}, 261, true}},
        {{"A, held by another program", nullptr, {a}, {}, 0, true},
         {"refused, and its port empty longer than a reboot takes", elsewhere(a), {}, {left(10)}, 200, false},
         {"A plugged in again: a retest", nullptr, {a}, {came(210)}, 210, true}},
        {{"a unit without a serial number, held by another program", nullptr, {nameless}, {}, 0, true},
         {"refused, then it leaves", elsewhere(nameless), {}, {left(10)}, 10, false},
         {"whatever comes next cannot be told from it: taken", nullptr, {nameless}, {came(11)}, 11, true}},
        {{"A plugged in", nullptr, {a}, {}, 0, true},
         {"A completed, back as its application", completed(a, 2), {a_app}, {came(3)}, 3, false},
         {"B in HID IAP beside nothing else", nullptr, {b}, {left(4), came(5)}, 5, true}},
        // No serial number is a value of its own: a unit that reports one is another unit.
        {{"a unit without a serial number plugged in", nullptr, {nameless}, {}, 0, true},
         {"completed; pulled in its final reboot and A plugged in within its time",
          completed(nameless, 2),
          {a},
          {came(3)},
          3,
          true}},
        {{"a unit with an empty serial number plugged in", nullptr, {blank}, {}, 0, true},
         {"completed; pulled in its final reboot and A plugged in",
          completed(blank, 2),
          {a},
          {left(2), came(3)},
          3,
          true}},
        {{"a unit without a serial number plugged in", nullptr, {nameless}, {}, 0, true},
         {"completed; in its final reboot another without one is plugged in",
          completed(nameless, 2),
          {nameless},
          {came(3)},
          3,
          false,
          1},
         {"still there: said once", nullptr, {nameless}, {}, 40, false},
         {"unplugged", nullptr, {}, {left(41)}, 41, false},
         {"plugged in again: a unit of its own", nullptr, {nameless}, {came(42)}, 42, true}},
        {{"a unit without a serial number plugged in", nullptr, {nameless}, {}, 0, true},
         {"failed; it stays in HID IAP, as a refused unit does", failed(nameless, 2), {nameless}, {}, 3, false}},
        // Its end taken in before a look hears of its reboots between stages: they were its own.
        {{"a unit without a serial number plugged in", nullptr, {nameless}, {}, 0, true},
         {"completed, its reboot and its final one heard only after its end, another without one in its place",
          completed(nameless, 8),
          {nameless},
          {left(2.5), came(5.5), left(8), came(8)},
          8,
          false,
          1}},
    };
    for (const auto& steps : sequences) {
        PortTracker tracker(180);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            if (step.before) step.before(tracker);
            const bool occupied = !step.devices.empty();
            const auto found = tracker.look(step.devices, occupied ? port : no_port, step.events, step.now);
            EXPECT_EQ(found.start.size(), step.starts ? 1u : 0u);
            EXPECT_EQ(static_cast<int>(found.not_told_apart.size()), step.not_told_apart);
        }
    }
}

}  // namespace
