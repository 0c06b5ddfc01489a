// halvex-flash: the whole program short of main(), so that tests can run it against the fake
// device.
#pragma once

#include "cli/console.h"
#include "cli/device_watch.h"

#include "engine/platform.h"
#include "engine/run_events.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr int EXIT_COMPLETED = 0;
inline constexpr int EXIT_STAGE_FAILED = 1;
inline constexpr int EXIT_BAD_USAGE = 2;
inline constexpr int EXIT_NO_DEVICE = 3;
inline constexpr int EXIT_NOT_BACK = 4;
inline constexpr int EXIT_PERMISSION_DENIED = 5;
// Every unit ended as its output says, but a line of --record could not be written: the record is
// incomplete. It stands in for the units' own status, never for bad usage or a signal's.
inline constexpr int EXIT_RECORD_INCOMPLETE = 7;

// The stop signals that reached the program, handed over by the signal watcher's thread.
class SignalInbox {
public:
    void post(platform::StopSignal signal);
    std::vector<platform::StopSignal> take();  // those posted since the last take
    bool pending();                            // whether any wait to be taken
    // Called after every post, on the poster's thread; empty: none.
    void set_wake(std::function<void()> wake);

private:
    std::mutex mutex;
    std::vector<platform::StopSignal> waiting;
    std::function<void()> wake;
};

struct FlashIo {
    ConsoleFacts console;  // where the output goes
    std::function<std::optional<std::string>(const char*)> environment;
    SignalInbox* signals = nullptr;
    std::function<void(const Status&)> on_status;  // tests: every status, on the run's thread
    // Tests: the socket the journal's entries go to; empty: the system journal's.
    std::string journal_socket;
    // Tests: the hot-plug watch of a continuous station; empty: the system's.
    std::function<std::unique_ptr<DeviceWatch>(DeviceChanged changed, std::string& problem)> watch_devices;
};

// Runs halvex-flash with `arguments` (those after the program's name) and returns its exit
// status. Writes that a closed pipe or the file-size limit refuses fail rather than raise a
// signal, from here on, in the whole process. A second stop signal during an update ends the process at once instead,
// with 128 plus the signal's number.
int flash_main(const std::vector<std::string>& arguments, const FlashIo& io);
