// halvex-flash's hold on sleep, asked beside the update: whatever the system bus does, the first
// stage starts at once, and a stop signal ends the run as at any other time.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/system_bus.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "cli/flash.h"
#include "outcomes/outcome_table.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace system_bus;

// Whatever the system bus does, halvex-flash's first stage starts at once: the lock is asked for
// beside the run. The device runs on the virtual clock, the bus in real time.
class FlashBesideTheBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        image = write_temp_image(pattern_image(3000, 5), "beside-the-bus.bin");
    }
    void TearDown() override { trace_capture::stop(); }
    std::string image;
};

TEST_F(FlashBesideTheBus, TheFirstStageStartsAtOnceWithNoBusASilentOneOrNoLoginManager)
{
    SilentBus silent;
    ASSERT_TRUE(silent.listening);
    PrivateBus without_logind;
    struct Case {
        const char* name;
        std::string address;
    };
    std::vector<Case> cases = {
        {"no socket", "unix:path=" + fresh_dir("no-bus") + "/socket"},
        {"a silent bus", silent.address()},
    };
    // Without a dbus-daemon this one case is left out and the other two still run.
    if (!without_logind.address.empty()) cases.push_back({"a bus without a login manager", without_logind.address});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SystemBusAddress bus(c.address);
        fake_hid::reset();
        fake_hid::add_device({});
        CaptureFile out("stdout"), err("stderr");
        FlashIo io;
        io.watch_devices = fake_hid::watch_devices;
        io.console.out_fd = out.fd();
        io.console.err_fd = err.fd();
        // The run sees no variables through this hook. The bus address reaches it through the
        // process environment, which SystemBusAddress sets.
        io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        // The steady clock measures real time; the device's virtual clock would not show a run
        // held up by the bus.
        const auto began = std::chrono::steady_clock::now();
        std::optional<double> first_stage;
        io.on_status = [&](const Status& status) {
            // Comparing as string_view compares the text of the key, not its address. Later stages
            // leave the first time as it is.
            if (status.key == std::string_view("updating_firmware_stage") && !first_stage)
                first_stage = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        };
        EXPECT_EQ(flash_main({"--main", image}, io), exit_code_of(Outcome::completed)) << err.text();
        ASSERT_TRUE(first_stage);
        EXPECT_LT(*first_stage, 5.0);
    }
}

// A signal in the seconds the silent bus is being asked ends the run as it would at any time.
[[noreturn]] void signal_twice_beside_a_silent_bus(const std::string& image)
{
    // Static, so the signal callback can use it without a capture and it lasts until the process
    // ends.
    static ServiceInbox inbox;
    os::watch_stop_signals([](os::StopSignal signal) { inbox.post(signal); });
    static SilentBus silent;
    // Set directly, with nothing to restore it: this function runs in the death test's child
    // process, which does not outlive it.
    setenv(BUS_VARIABLE, silent.address().c_str(), 1);
    fake_hid::reset();
    fake_hid::add_device({});
    static CaptureFile out("stdout"), err("stderr");
    FlashIo io;
    io.watch_devices = fake_hid::watch_devices;
    io.console.out_fd = out.fd();
    io.console.err_fd = err.fd();
    io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    io.signals = &inbox;
    io.on_status = [](const Status& status) {
        if (status.key != std::string_view("updating_firmware_stage")) return;
        fake_hid::close_gate();  // the transfer goes no further
        std::raise(SIGINT);
        std::raise(SIGINT);
    };
    flash_main({"--main", image}, io);
    // Reached only if the run returned instead of ending the process; status 1 then fails the
    // expectation of 130.
    std::_Exit(1);
}

TEST_F(FlashBesideTheBus, ASignalWhileTheBusIsSilentEndsTheRun)
{
    // This style starts the test program afresh for the child, where a plain fork would carry over
    // just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EXIT(signal_twice_beside_a_silent_bus(image), ::testing::ExitedWithCode(130), "");
}

}  // namespace
