// Memory of a continuous station over a long run: the heap it holds after each unit, against the
// fake device, unit after unit on one port (goal: nothing kept per unit; a line runs a station
// for months). The test device keeps a little of its own for every device that has taken images;
// that share is measured first, with the engine alone, and taken off.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "cli/flash.h"
#include "engine/hid_iap.h"
#include "engine/trace.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr int WARM_UP_UNITS = 50;
constexpr int MEASURED_UNITS = 400;

long heap_in_use()
{
    malloc_trim(0);
    return static_cast<long>(mallinfo2().uordblks);
}

fake_hid::DeviceScript next_unit(int n)
{
    auto script = fake_hid::unit_on_port("1-1", L"UNIT" + std::to_wstring(n));
    script.keep_received = false;
    return script;
}

}  // namespace

int main()
{
    set_trace_sink([](std::string_view) {});
    fake_hid::reset();
    fake_hid::install_virtual_clock();

    const std::string main_image = write_temp_image(pattern_image(3000, 11), "station-main.bin");
    const std::string ui_image = write_temp_image(pattern_image(4100, 12), "station-ui.bin");

    // The test device's own share: devices that take both images straight from the engine, with
    // no station, and are taken away.
    const auto flashed_alone = [&](int n) {
        const int device = fake_hid::add_device(next_unit(n));
        updatefw(main_image, 0, {});
        fake_hid::advance_clock(10);  // its reboot
        updatefw(ui_image, 1, {});
        fake_hid::remove_device(device);
    };
    flashed_alone(-1);
    const long before_fake = heap_in_use();
    for (int n = 0; n < MEASURED_UNITS; ++n) flashed_alone(-2 - n);
    const double fake_per_device = static_cast<double>(heap_in_use() - before_fake) / MEASURED_UNITS;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::atomic<int> completed{0};
    std::atomic<bool> watching{false};
    ServiceInbox signals;
    FlashIo io;
    io.console.out_fd = null_fd;
    io.console.err_fd = null_fd;
    io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    io.signals = &signals;
    io.on_status = [&](const Status& status) {
        if (status.key == std::string_view("update_completed")) completed++;
    };
    io.watch_devices = [&](os::DeviceChanged changed, std::error_code& error) {
        auto watch = fake_hid::watch_devices(std::move(changed), error);
        watching = true;
        return watch;
    };
    int exit_code = -1;
    std::thread station([&] {
        exit_code = flash_main({"--station", "--continuous", "--main", main_image, "--ui", ui_image}, io);
    });
    while (!watching) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // One unit at a time on the port: plugged in, flashed, and pulled once it has ended.
    bool stuck = false;
    const auto flash_units = [&](int first, int count) {
        for (int n = first; n < first + count && !stuck; ++n) {
            const int device = fake_hid::add_device(next_unit(n));
            fake_hid::fire({true, "port 1-1"});
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (completed < n + 1 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stuck = completed < n + 1;
            // Its record is out once it is told complete; a moment for the station to take it in.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            fake_hid::remove_device(device);
            fake_hid::fire({false, "port 1-1"});
        }
    };
    const auto began = std::chrono::steady_clock::now();
    flash_units(0, WARM_UP_UNITS);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long after_warm_up = heap_in_use();
    flash_units(WARM_UP_UNITS, MEASURED_UNITS);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long after_measured = heap_in_use();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    signals.post(os::StopSignal::terminate);
    station.join();

    const double per_unit = static_cast<double>(after_measured - after_warm_up) / MEASURED_UNITS - fake_per_device;
    std::printf("station memory: %d units flashed in %.1f s (exit %d)%s\n", completed.load(), seconds, exit_code,
                stuck ? ", a unit never completed" : "");
    std::printf(
        "station memory: heap in use after %d units %ld B, after %d more %ld B; the test device's own %.0f B "
        "a device\n",
        WARM_UP_UNITS, after_warm_up, MEASURED_UNITS, after_measured, fake_per_device);
    std::printf("station memory: %.0f B kept per unit (goal: none)\n", per_unit);
    ::close(null_fd);
    return stuck || exit_code != 0 ? 1 : 0;
}
