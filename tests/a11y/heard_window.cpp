// The window the screen reader test hears (heard-window.sh): the updater's own start-up, handlers
// and dialogs, over the fake HID IAP device. The fake's clock runs a transfer at once, and the
// waits between stages five times as fast as they say: what a screen reader is told of a
// countdown depends on its seconds, not on the time they take. Takes commands on standard input,
// one a line:
//   plug    connects a device in HID IAP mode; once flashed, it reboots and is not back, so that
//           a wait for it counts down until the next device is plugged
// Ends as the window does.
#include "tests/fake_hid/fake_hid.h"

#include "window/startup.h"

#include "engine/clock.h"
#include "engine/update_run.h"

#include <QApplication>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr double PACE = 5.0;

// The fake's clock, whose sleeps also pass in real time, faster by PACE.
void paced_sleeps()
{
    set_engine_clock({[] { return fake_hid::now(); },
                      [](double seconds) {
                          std::this_thread::sleep_for(std::chrono::duration<double>(seconds / PACE));
                          fake_hid::advance_clock(seconds);
                      }});
}

void obey(const std::string& command)
{
    static int plugged = 0;
    if (command == "plug") {
        fake_hid::add_device({.path = "fake-hidraw" + std::to_string(plugged++), .reboot_seconds = -1});
        std::printf("heard-window: plugged device %d\n", plugged);
    } else {
        std::printf("heard-window: unknown command '%s'\n", command.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int, char** argv)
{
    paced_sleeps();
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    const auto form = start_main_window();

    std::string line;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char bytes[256];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) {
            commands.setEnabled(false);  // no more commands
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (bytes[i] != '\n') {
                line += bytes[i];
                continue;
            }
            obey(line);
            line.clear();
        }
    });
    const int status = QApplication::exec();
    abandon_run(form->threads, status);
}
