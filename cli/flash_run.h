// The parts of halvex-flash's update that one device and a station of many share: the images
// read before anything is touched, the run's reporting, the unit records and the stop signals.
#pragma once

#include "cli/flash.h"
#include "cli/options.h"
#include "cli/report.h"

#include "engine/update_run.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

inline constexpr int EXIT_DEVICE_BUSY = 6;

// What the login manager is told keeps the machine awake.
inline constexpr const char* SLEEP_REASON = "Updating the firmware of a Halvex device";
// How long the main thread sleeps between looks at a running update when nothing wakes it; the
// signal watcher and the run's end wake it at once.
inline constexpr auto RUN_WAIT = std::chrono::hours(1);

// A device as a person names it: its port, or its path when it has none.
std::string device_name(const HidDeviceRecord& device);

// Every named image's stage, as the run left it (or as it never began).
std::vector<StageEnd> stage_ends(const FileList& files, const std::optional<RunResult>& result);

double steady_now();

struct Flash {
    const FlashOptions& options;
    const FlashIo& io;
    Console& console;
    Reporter& report;
    std::array<SharedImage, ROW_COUNT> images;
    std::vector<ImageFacts> facts;
    std::string station_name;  // for the journal

    RunEnd end_of(int exit_code, std::string outcome, std::optional<std::string> reason, std::string message,
                  const std::optional<RunResult>& result = std::nullopt) const;
    // Every named image read whole, checked and hashed before any device is touched; exactly these
    // bytes are flashed. The exit status on a problem, else nothing.
    std::optional<int> read_images();
    // A stop signal that came before the update began ends the program: its exit status.
    std::optional<int> stopped_before();
    // The end of the program, before the update began, for want of a device it can use.
    int failed_before(StageOutcome outcome);
    // A run that reports into `into`, flashing the device `choice` names.
    RunContext run_context(Reporter& into, const DeviceChoice& choice);
    // The unit's record: written to --record (flushed), and handed to the reporter.
    UnitRecord unit_record(const HidDeviceRecord& device, std::chrono::system_clock::time_point start,
                           double started_at, const std::optional<RunResult>& result) const;
    // And to the journal, with --journal; where there is none, that is said once.
    void keep_record(const UnitRecord& unit, Reporter& into);
    bool journal_failed = false;
    // The single device's update, start to end.
    int run();
};

// A station: every device (or every --port) in parallel, each on its own port; and with
// --continuous, each unit as it is plugged in, until stopped.
int run_station(Flash& flash);
