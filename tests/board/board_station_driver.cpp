// halvex-flash itself, against a station of test units, paced by whoever drives it: the browser
// test of the web board's page. flash_main runs with the arguments given and the images and units
// below; each unit stops at three points of its life, until it is let go on, so that the page can
// be read in each state:
//   flashing1  its first image, at 40 % or just past it
//   rebooting  waiting for it after its first image
//   flashing2  its second image, at 45 % or just past it
// The units: 1-1 passes; 1-2 is pulled at the 16th block of its second image; 1-3 passes, its
// serial number is markup; 1-4 comes back as its application after its first image; 1-5 on (with
// --units) pass.
//
//   board_station_driver [--units N] -- HALVEX-FLASH-ARGUMENTS...
// (the images are added: --main main_v2.4.bin --ui ui_v2.4.bin). halvex-flash's output goes to
// standard output as it writes it (with --json, its events, "board" with the board's address
// among them); the driver adds "held PORT POINT [PERCENT]" lines of its own. It takes "go PORT" (a
// port, or "all": on from the point it holds at, or will next) on standard input, and exits with
// halvex-flash's exit status once it ends.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "cli/flash.h"
#include "engine/trace.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const std::string MARKUP_SERIAL = "<img src=x onerror=\"document.title='run'\">";
constexpr std::size_t FRAME_BYTES = 2035;  // the image bytes a frame carries

// A line of the driver's own, written whole beside halvex-flash's.
void say(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard hold(mutex);
    const std::string text = line + "\n";
#ifdef _WIN32
    _write(1, text.data(), static_cast<unsigned>(text.size()));
#else
    [[maybe_unused]] const auto written = ::write(1, text.data(), text.size());
#endif
}

// The points each unit stops at, and how far each unit has been let go.
class Pacing {
public:
    explicit Pacing(std::vector<std::string> ports) : ports(std::move(ports)) {}
    void let_go(const std::string& port)
    {
        {
            std::lock_guard hold(mutex);
            for (const auto& p : ports)
                if (port == "all" || port == p) allowed[p]++;
        }
        changed.notify_all();
    }
    // Waits at the unit's next point until it is let go past it.
    void stop_at(const std::string& port, const std::string& point)
    {
        std::unique_lock hold(mutex);
        const int number = ++reached[port];
        say("held " + port + " " + point);
        changed.wait(hold, [&] { return allowed[port] >= number; });
    }

private:
    const std::vector<std::string> ports;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> reached;
    std::map<std::string, int> allowed;
};

// Told of each unit's life after halvex-flash's own sinks, the web board's among them, on the unit's
// own thread: it holds the unit at each point once the board has heard of it.
class PacingWatcher : public UnitSink {
public:
    explicit PacingWatcher(Pacing& pacing) : pacing(pacing) {}

    void unit_started(UnitId unit, const HidDeviceRecord& device) override
    {
        std::lock_guard hold(mutex);
        ports[unit] = device.port;
    }
    void status(UnitId unit, const Status& status, const std::string&) override
    {
        if (status.key != "wait_reconnect") return;
        {
            std::lock_guard hold(mutex);
            if (std::exchange(rebooting_seen[unit], true)) return;
        }
        pacing.stop_at(port_of(unit), "rebooting");
    }
    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t) override
    {
        std::lock_guard hold(mutex);
        stage_of[unit] = stage.stage;
    }
    void progress(UnitId unit, const Progress& progress) override
    {
        const int percent = percent_sent(progress);
        int stage = 0;
        {
            std::lock_guard hold(mutex);
            stage = stage_of[unit];
            // Once a stage, at the first acknowledgement that takes it to its point.
            if (percent < (stage == 1 ? 40 : 45) || std::exchange(held_in[unit], stage) == stage) return;
        }
        pacing.stop_at(port_of(unit), "flashing" + std::to_string(stage) + " " + std::to_string(percent));
    }

private:
    std::string port_of(UnitId unit)
    {
        std::lock_guard hold(mutex);
        return ports[unit];
    }

    Pacing& pacing;
    std::mutex mutex;
    std::map<UnitId, std::string> ports;
    std::map<UnitId, int> stage_of;
    std::map<UnitId, bool> rebooting_seen;
    std::map<UnitId, int> held_in;  // the stage a unit last stopped in
};

int usage()
{
    std::cerr << "usage: board_station_driver [--units N] -- HALVEX-FLASH-ARGUMENTS...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int units = 4;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string option = argv[at];
        if (option == "--") break;
        if (option == "--units" && at + 1 < argc)
            units = std::clamp(std::atoi(argv[++at]), 4, 48);
        else
            return usage();
    }
    if (at >= argc) return usage();
    std::vector<std::string> arguments(argv + at + 1, argv + argc);

    fake_hid::reset();
    fake_hid::install_virtual_clock();
    const std::size_t sizes[] = {10 * FRAME_BYTES, 20 * FRAME_BYTES};
    const char* names[] = {"main_v2.4.bin", "ui_v2.4.bin"};
    const char* options[] = {"--main", "--ui"};
    for (int row = 0; row < 2; ++row) {
        arguments.push_back(options[row]);
        arguments.push_back(write_temp_image(pattern_image(sizes[row], 40 + row), names[row]));
    }
    std::vector<std::string> ports;
    for (int i = 1; i <= units; ++i) ports.push_back("1-" + std::to_string(i));
    for (const auto& port : ports) {
        const std::string serial =
            port == "1-3" ? MARKUP_SERIAL : "HX-" + std::string(4 - (port.size() - 2), '0') + port.substr(2);
        fake_hid::DeviceScript script = fake_hid::unit_on_port(port, std::wstring(serial.begin(), serial.end()));
        if (port == "1-2") script.vanish_at_block = 15;
        if (port == "1-4") script.reboots_until_application = 1;
        fake_hid::add_device(script);
    }

    Pacing pacing(ports);
    PacingWatcher watcher(pacing);
    FlashIo io;
    io.console.out_fd = 1;
    io.console.err_fd = 2;
    io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    io.watch_devices = fake_hid::watch_devices;
    io.watcher = &watcher;
    // The driver's commands, read on a thread of their own; the end of the input changes nothing.
    std::thread([&pacing] {
        std::string command;
        while (std::getline(std::cin, command))
            if (command.starts_with("go ")) pacing.let_go(command.substr(3));
    }).detach();
    const int code = flash_main(arguments, io);
    // Units held mid-run are left where they stand, as a station that is stopped leaves them.
    std::fflush(stdout);
    std::_Exit(code);
}
