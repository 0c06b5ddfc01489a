// halvex-flash's run: one unit or forty, each followed by its USB port (and its serial number)
// through its reboots, each on a worker of its own through the update run's stages and waits. The
// service admits the units (which devices, each one's port lock, a refusal where another program
// holds one), takes in their ends from its inbox, keeps what each port has seen (a continuous
// station's rules) and the machine awake; a unit's own life is in run_service_unit.h. It tells its
// client one typed stream of events, and asks it what a stop signal is to do; a single device is a
// station of one.
#pragma once

#include "engine/line_rules.h"
#include "engine/run_service_client.h"
#include "engine/update_run.h"
#include "os/device_watch.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

enum class ServiceMode {
    one,         // the device chosen (by --port, --serial, or alone); several and none chosen is refused
    station,     // every device there (or on the ports named), at once
    continuous,  // each unit as it is plugged in, until stopped
};

struct ServiceRequest {
    ServiceMode mode = ServiceMode::one;
    FileList files;
    std::array<SharedImage, ROW_COUNT> images;  // read and checked; exactly these bytes are flashed
    std::vector<ImageFacts> facts;
    std::vector<std::string> ports;  // the USB ports to flash; empty: any
    std::string serial;              // one: the device with this serial number
    double wait_seconds = 0;         // one and station: for the devices, before the first stage
    int reboot_timeout_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS;
    int retries = 0;                               // a unit's failed stages tried again, at most this many times in all
    std::string sleep_reason = STAY_AWAKE_REASON;  // what the login manager is told keeps the machine awake
    LineRuleLimits rules;                          // a station's: a batch, a stop, ports set aside; none by default
    // The hot-plug watch; empty: the system's.
    std::function<std::unique_ptr<os::DeviceWatch>(os::DeviceChanged, std::error_code&)> watch_devices;
};

// How the run ended, for the client's last words and its exit status.
struct ServiceEnd {
    // completed; the failure of a single unit; failed (a station with a failed unit); no_device;
    // permission_denied; ambiguous; in_use (a device another program holds, before anything
    // started); usage (a continuous station without hot plug); interrupted; abandoned; a station's
    // batch_complete and line_stopped (its rules').
    Outcome outcome = Outcome::completed;
    std::optional<StageResult> failure;    // one: the stage that failed
    std::vector<StageEnd> stages;          // one: every named image's stage
    std::vector<HidDeviceRecord> devices;  // ambiguous: the devices
    std::string port;                      // in_use: where
    std::string holder;                    //   and who
    std::optional<os::StopSignal> signal;  // interrupted, abandoned: which
    std::error_code error;                 // usage: why there is no hot plug
    int units = 0;                         // units that ended
    int units_failed = 0;
};

// Runs `request` on this thread, telling `client`, until its units have ended (a continuous
// station: until stopped). After `abandoned` the units' workers are still writing into their
// devices: the process must end at once.
ServiceEnd run_service(const ServiceRequest& request, ServiceClient& client, ServiceInbox& inbox);
