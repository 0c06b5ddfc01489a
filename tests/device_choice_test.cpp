// Which device a run flashes when several are plugged in, and the lock that keeps two flashers
// out of one device: against the fake device on the virtual clock.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/run_support.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "outcomes/outcome_table.h"
#include "engine/hid_iap.h"
#include "engine/port_lock.h"
#include "os/port_lock.h"
#include "engine/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

fake_hid::DeviceScript on_port(std::string path, std::string port, std::wstring serial)
{
    fake_hid::DeviceScript script;
    script.path = std::move(path);
    script.port = std::move(port);
    script.serial = std::move(serial);
    script.new_path_after_reboot = true;  // as hidraw gives a rebooted device a new node
    script.reboot_seconds = 2.0;
    return script;
}

class DeviceChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        for (int row = 0; row < 2; ++row) images[row] = pattern_image(3000 + 2000 * row, row + 7);
        for (int row = 0; row < 2; ++row) files[row] = write_temp_image(images[row]);
    }
    void TearDown() override
    {
        EXPECT_EQ(fake_hid::open_handles(), 0);
        trace_capture::stop();
    }
    RunResult run(const DeviceChoice& choice)
    {
        RunContext context;
        context.device = choice;
        return run_here(files, context);
    }
    std::array<std::vector<std::uint8_t>, 2> images;
    FileList files;
};

TEST_F(DeviceChoiceTest, EnumerationGivesEachDeviceItsPortAndSerial)
{
    fake_hid::add_device(on_port("fake-a", "1-1", L"SN-A"));
    fake_hid::add_device(on_port("fake-b", "3-2.4", L"SN-B"));
    auto plain = on_port("fake-c", "", L"");
    plain.serial.reset();
    fake_hid::add_device(plain);

    const auto devices = hid_iap_devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].port, "1-1");
    EXPECT_EQ(devices[0].serial, "SN-A");
    EXPECT_EQ(devices[1].port, "3-2.4");
    EXPECT_EQ(devices[1].serial, "SN-B");
    EXPECT_EQ(devices[2].port, "");
    EXPECT_FALSE(devices[2].serial.has_value());
    EXPECT_EQ(port_lock_key(devices[0]), "port 1-1");
    EXPECT_EQ(port_lock_key(devices[2]), "node fake-c");  // no port: its node is all there is
}

// The chosen device is followed through its reboot, under its new node, while another one
// enumerates first the whole time.
TEST_F(DeviceChoiceTest, EveryStageGoesToTheChosenDeviceOnly)
{
    struct Case {
        const char* name;
        DeviceChoice choice;
        int flashed;  // index of the device that must get both images
    };
    const Case cases[] = {
        {"by port", {"2-1", ""}, 1},
        {"by serial", {"", "SN-B"}, 1},
        {"the first one, by port", {"1-1", ""}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_hid::reset();
        const int first = fake_hid::add_device(on_port("fake-a", "1-1", L"SN-A"));
        const int second = fake_hid::add_device(on_port("fake-b", "2-1", L"SN-B"));
        const RunResult result = run(c.choice);
        ASSERT_EQ(result.outcome, Outcome::completed);
        const int other = c.flashed == first ? second : first;
        const auto stages = fake_hid::stages(c.flashed);
        ASSERT_EQ(stages.size(), 2u);
        EXPECT_EQ(stages[0].image, images[0]);
        EXPECT_EQ(stages[1].image, images[1]);
        EXPECT_TRUE(fake_hid::stages(other).empty()) << "the other device was written to";
    }
}

TEST_F(DeviceChoiceTest, AChosenDeviceThatComesBackElsewhereIsNotFollowedThere)
{
    // The unit on 1-1 never comes back; a unit on 2-1 is there all along. The run must wait for
    // 1-1 and give up, not flash stage 2 into its neighbour.
    auto gone = on_port("fake-a", "1-1", L"SN");
    gone.reboot_seconds = -1;
    const int chosen = fake_hid::add_device(gone);
    const int neighbour = fake_hid::add_device(on_port("fake-b", "2-1", L"SN"));
    RunContext context;
    context.device = {"1-1", ""};
    context.reboot_timeout_seconds = 5;
    const RunResult result = run_here(files, context);
    EXPECT_EQ(result.outcome, Outcome::not_back);
    EXPECT_EQ(fake_hid::stages(chosen).size(), 1u);
    EXPECT_TRUE(fake_hid::stages(neighbour).empty());
}

TEST_F(DeviceChoiceTest, NoDeviceOnTheChosenPortIsNoDevice)
{
    fake_hid::add_device(on_port("fake-a", "1-1", L"SN-A"));
    const RunResult result = run({"4-1", ""});
    EXPECT_EQ(result.outcome, Outcome::no_device);
    EXPECT_TRUE(fake_hid::stages(0).empty());
}

// Another flasher holds the device: the stage is refused before a byte is written, and the lock
// is given back for the next run. The window's path says only that another flasher holds it and
// never contacts the holder; halvex-flash's names the holder.
TEST_F(DeviceChoiceTest, ADeviceAnotherFlasherHoldsIsRefusedAndOnlyANamedLockAsksWho)
{
    struct Case {
        StageLock lock;
        std::string detail;      // the start of the stage's detail
        std::string trace_line;  // the start of the line that says why
        bool asks_holder;
    };
    const std::vector<Case> cases = {
        {StageLock::quiet, "in use by another flasher", "HID IAP found but held by another flasher", false},
#ifndef _WIN32
        {StageLock::named, "in use by process " + std::to_string(::getpid()),
         "HID IAP found but held by another flasher: process", true},
#else  // Windows cannot name the holder
        {StageLock::named, "in use by another process", "HID IAP found but held by another flasher: ", false},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        fake_hid::reset();
        trace_capture::clear();
        const int dev = fake_hid::add_device(on_port("fake-a", "1-1", L"SN-A"));
        // The system's lock taken outside this process's own bookkeeping, as another process would.
        const auto other = os::take_port_name(port_lock_system_name("port 1-1"), false, nullptr);
        ASSERT_GE(other.handle, 0) << other.holder;
        RunContext context;
        context.lock = c.lock;
        const RunResult result = run_here(files, context);
#ifndef _WIN32
        pollfd pending{static_cast<int>(other.handle), POLLIN, 0};
        EXPECT_EQ(::poll(&pending, 1, 0) == 1, c.asks_holder) << "whether the holder was contacted";
#endif
        os::release_lock(other.handle);

        EXPECT_EQ(result.outcome, Outcome::in_use);
        ASSERT_TRUE(result.results[0].has_value());
        EXPECT_TRUE(result.results[0]->detail.starts_with(c.detail)) << result.results[0]->detail;
        EXPECT_TRUE(fake_hid::stages(dev).empty()) << "written while another flasher held it";
        const auto lines = trace_capture::lines();
        const auto why = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.starts_with("HID IAP found but held"); });
        ASSERT_NE(why, lines.end());
        EXPECT_TRUE(why->starts_with(c.trace_line)) << *why;
        if (c.lock == StageLock::quiet) {
            EXPECT_EQ(*why, c.trace_line);
        }
        EXPECT_EQ(run_here(files, context).outcome, Outcome::completed) << "the lock was not given back";
    }
}

#ifndef _WIN32
// Flashes both images into a fresh device with no descriptor left for a lock's socket; exits 0
// when the run went as `lock` has it: flashed without a lock (quiet), or refused (named).
[[noreturn]] void flash_with_no_descriptor_left(StageLock lock, const std::array<std::vector<std::uint8_t>, 2>& images,
                                                const FileList& files)
{
    fake_hid::reset();
    const int dev = fake_hid::add_device(on_port("fake-a", "1-1", L"SN-A"));
    RunContext context;
    context.lock = lock;
    for (int row = 0; row < 2; ++row)
        context.images[row] = std::make_shared<const std::vector<std::uint8_t>>(images[row]);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit none_left{};
    none_left.rlim_cur = none_left.rlim_max = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &none_left);
    const RunResult result = run_here(files, context);
    const bool flashed = result.outcome == Outcome::completed && fake_hid::stages(dev).size() == 2;
    const bool refused = result.outcome == Outcome::open_failed && fake_hid::stages(dev).empty();
    std::_Exit((lock == StageLock::quiet ? flashed : refused) ? 0 : 1);
}

// The system cannot make a lock at all. Nobody can be kept out then, and the window flashes as it
// would without one; halvex-flash does not.
TEST_F(DeviceChoiceTest, ALockThatCannotBeMadeLetsTheWindowFlashAndStopsHalvexFlash)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need descriptors of their own to check memory, and none is left here";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(flash_with_no_descriptor_left(StageLock::quiet, images, files), ::testing::ExitedWithCode(0), "")
        << "the window's path";
    EXPECT_EXIT(flash_with_no_descriptor_left(StageLock::named, images, files), ::testing::ExitedWithCode(0), "")
        << "halvex-flash's path";
}
#endif

TEST(PortLock, TakenAgainWithinOneProcessAndFreedByTheLastRelease)
{
    PortLock run_lock = PortLock::take("port test-9");
    ASSERT_TRUE(run_lock.held());
    {
        PortLock stage_lock = PortLock::take("port test-9");
        EXPECT_TRUE(stage_lock.held());
    }
    const auto taken = os::take_port_name(port_lock_system_name("port test-9"), true, nullptr);
    EXPECT_LT(taken.handle, 0) << "freed while the run still held it";
    EXPECT_TRUE(taken.busy);
    run_lock = PortLock();
    const auto again = os::take_port_name(port_lock_system_name("port test-9"), true, nullptr);
    EXPECT_GE(again.handle, 0) << "not freed by the last release";
    os::release_lock(again.handle);
}

#ifndef _WIN32
TEST(PortLock, AProcessThatDiesHoldingItFreesIt)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PortLock lock = PortLock::take("port test-died");
        const char c = lock.held() ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();  // killed below, holding the lock
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    std::string holder;
    EXPECT_FALSE(PortLock::take("port test-died", &holder).held());
    EXPECT_NE(holder.find("process " + std::to_string(child)), std::string::npos) << holder;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(PortLock::take("port test-died").held());
    close(ready[0]);
    close(ready[1]);
}
#endif

}  // namespace
