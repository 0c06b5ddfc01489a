// halvex-flash's run: one unit or forty, each followed by its USB port (and its serial number)
// through its reboots, each on a worker of its own through the update run's stages and waits. The
// service owns what the units have in common: the choice of devices, one lock a unit, taken once,
// the settle of a unit just plugged in, the workers, what each port has seen (a continuous
// station's rules) and the machine kept awake. It tells its client one typed stream of events,
// and asks it what a stop signal is to do; a single device is a station of one.
#pragma once

#include "engine/update_run.h"
#include "os/device_watch.h"
#include "os/terminal.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
    int retries = 0;           // a unit's failed stages tried again, at most this many times in all
    std::string sleep_reason;  // what the login manager is told keeps the machine awake
    // The hot-plug watch; empty: the system's.
    std::function<std::unique_ptr<os::DeviceWatch>(os::DeviceChanged, std::error_code&)> watch_devices;
};

using UnitId = int;  // from 1, in the order units start

// How a unit ended: its record, and the stage that failed, for the words of its failure.
struct UnitEnd {
    UnitRecord record;
    std::optional<StageResult> failure;
};

// What a stop signal does, as the client's rule decides: nothing yet (it warns), no new units,
// or every unit left where it stands.
enum class StopAction { warn, stop_taking_units, abandon };

// The client of a run. The calls about a unit's stages (status, progress, stage started, finished
// and retried) come on that unit's worker, in the order things happen to it; sleep_lock_refused
// on a thread of its own; the rest, unit_started, unit_finished and stop_requested among them, on
// the thread that runs the service.
class ServiceClient {
public:
    virtual ~ServiceClient() = default;
    virtual void waiting_for_device(double seconds) = 0;
    virtual void waiting_for_units() = 0;
    // One device chosen by a serial number that several report.
    virtual void serial_shared(const std::string& serial, const std::vector<HidDeviceRecord>& devices,
                               const HidDeviceRecord& chosen) = 0;
    // A unit's update starts (`device` none: a run with no device, whose first stage finds none).
    virtual void unit_started(UnitId unit, const std::optional<HidDeviceRecord>& device) = 0;
    virtual void status(UnitId unit, const Status& status) = 0;
    virtual void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes) = 0;
    virtual void progress(UnitId unit, const Progress& progress) = 0;
    virtual void stage_finished(UnitId unit, const StageInfo& stage, const StageResult& result) = 0;
    // A stage that failed for a cause that may pass is tried again, as attempt `next.attempt`.
    virtual void stage_retried(UnitId unit, const StageInfo& next, const StageResult& failed) = 0;
    // A stage that failed so is not tried again, although retries are left: the unit reports no
    // serial number, and may have left its port.
    virtual void stage_not_retried(UnitId unit, const StageInfo& stage, const StageResult& failed) = 0;
    // A unit's update has ended (another program's unit: at once, `in_use`; a second signal: as
    // it stood, `abandoned`). Units with no device have no end.
    virtual void unit_finished(UnitId unit, const UnitEnd& end) = 0;
    // A continuous station: a unit with no serial number is in HID IAP on a port whose last unit
    // completed without one. It may be that unit, or another plugged in during its final reboot:
    // it is not flashed, and its port is not flashed again until it is unplugged.
    virtual void unit_not_told_apart(const HidDeviceRecord& device) = 0;
    // A stop signal while `running` units are being flashed (none: the client's answer is taken as
    // the end of the run, before its first stage or of an idle station).
    virtual StopAction stop_requested(os::StopSignal signal, int running) = 0;
    // The login manager would not hold off sleep.
    virtual void sleep_lock_refused(const std::error_code& why) = 0;
};

// The one way a run is woken: stop signals from the client, device events and units' ends from
// the service's own threads all arrive here, in order.
class ServiceInbox {
public:
    void post(os::StopSignal signal);

    struct Message {
        enum class Kind { signal, device, unit_ended } kind = Kind::signal;
        os::StopSignal signal = os::StopSignal::interrupt;
        os::PlaceEvent place;
        UnitId unit = 0;
    };
    void post(Message message);
    // Waits up to `seconds` for messages (on the engine's clock when `engine_time`, else in real
    // time); the ones that came, in order.
    std::vector<Message> take(double seconds, bool engine_time = false);

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Message> waiting;
};

// How the run ended, for the client's last words and its exit status.
struct ServiceEnd {
    // completed; the failure of a single unit; failed (a station with a failed unit); no_device;
    // permission_denied; ambiguous; in_use (a device another program holds, before anything
    // started); usage (a continuous station without hot plug); interrupted; abandoned.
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
