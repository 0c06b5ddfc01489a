// halvex-flash: the whole program short of main(), so that tests can run it against the fake
// device. It is the run service's client: options in, the service's events out as words and
// JSON, the exit status from the outcome table.
#pragma once

#include "cli/console.h"
#include "cli/unit_sink.h"

#include "engine/run_events.h"
#include "engine/run_service.h"
#include "os/device_watch.h"
#include "os/terminal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

struct FlashIo {
    ConsoleFacts console;  // where the output goes
    std::function<std::optional<std::string>(const char*)> environment;
    // Where the stop signals arrive, from the signal watcher's thread; none: no signal can come.
    ServiceInbox* signals = nullptr;
    std::function<void(const Status&)> on_status;  // tests: every status, on the run's thread
    // Tests: the socket the journal's entries go to; empty: the system journal's.
    std::string journal_socket;
    // Tests: how many entries the journal's queue holds; 0: the station's own number.
    std::size_t journal_queue_entries = 0;
    // Tests: the hot-plug watch; empty: the system's.
    std::function<std::unique_ptr<os::DeviceWatch>(os::DeviceChanged changed, std::error_code& error)> watch_devices;
    // Tests: told every event of the units' lives after halvex-flash's own sinks, on the same
    // threads, so that a test can hold a unit at a point of its life as a slow unit would.
    UnitSink* watcher = nullptr;
};

// Runs halvex-flash with `arguments` (those after the program's name) and returns its exit
// status. Writes that a closed pipe or the file-size limit refuses fail rather than raise a
// signal, from here on, in the whole process. A second stop signal during an update ends the
// process at once instead, with 128 plus the signal's number.
int flash_main(const std::vector<std::string>& arguments, const FlashIo& io);

// The exit status of a run that ends so: the outcome table's.
int exit_code_of(Outcome outcome);
