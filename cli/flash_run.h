// The parts of halvex-flash's update that one device and a station of many share: the images
// read before anything is touched, the run's reporting, the unit records and the stop signals.
#pragma once

#include "cli/flash.h"
#include "cli/journal.h"
#include "cli/options.h"
#include "cli/report.h"

#include "engine/update_run.h"

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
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

// What a unit's run has done so far, as its events tell it, for the record of a unit abandoned
// mid-run. Written on the run's thread, read on the main thread.
struct RunSoFar {
    std::mutex mutex;
    std::vector<StageResult> finished;  // the stages that ended, in order
    std::optional<StageInfo> running;   // the stage being flashed
    std::uint32_t frames_sent = 0;      // of its image
    std::uint32_t total = 0;            // its image's `total`
};

// Every named image's stage, as the run left it, as it stood when it was abandoned (`so_far`),
// or as it never began.
std::vector<StageEnd> stage_ends(const FileList& files, const std::optional<RunResult>& result,
                                 RunSoFar* so_far = nullptr);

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
                  const std::optional<RunResult>& result = std::nullopt, RunSoFar* so_far = nullptr) const;
    // Every named image read whole, checked and hashed before any device is touched; exactly these
    // bytes are flashed. The exit status on a problem, else nothing.
    std::optional<int> read_images();
    // A stop signal that came before the update began ends the program: its exit status.
    std::optional<int> stopped_before();
    // The end of the program, before the update began, for want of a device it can use.
    int failed_before(StageOutcome outcome);
    // A run that reports into `into` and `so_far`, flashing the device `choice` names.
    RunContext run_context(Reporter& into, const DeviceChoice& choice, const std::shared_ptr<RunSoFar>& so_far);
    // The unit's record, from how its run ended or, abandoned, from how far it had come.
    UnitRecord unit_record(const HidDeviceRecord& device, std::chrono::system_clock::time_point start,
                           double started_at, const std::optional<RunResult>& result, RunSoFar* so_far = nullptr) const;
    // Handed to the reporter, appended whole to --record, and sent to the journal with --journal;
    // what cannot be written is said (the journal's absence once an outage: it is tried again at
    // the next unit), and a lost record line counted.
    void keep_record(const UnitRecord& unit, Reporter& into);
    // With --journal, the entry of a unit whose update starts.
    void journal_started(const HidDeviceRecord& device);
    bool journal(const JournalFields& fields);  // true when sent; an outage is said once
    bool journal_failed = false;
    long long records_lost = 0;
    // The end of the units' run with the record lines lost: its status EXIT_RECORD_INCOMPLETE, and
    // said in its message.
    void with_records_kept(RunEnd& end) const;
    // The single device's update, start to end.
    int run();
};

// A station: every device (or every --port) in parallel, each on its own port; and with
// --continuous, each unit as it is plugged in, until stopped.
int run_station(Flash& flash);
