// The run service's side of what it tells and who tells it: the client it reports to, the inbox
// that wakes it, and how a unit is named, how it ended and what a stop signal does to it.
#pragma once

#include "engine/hid_iap.h"
#include "engine/line_rules.h"
#include "engine/run_events.h"
#include "os/device_watch.h"
#include "os/terminal.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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
    // A station's rules changed the line as a unit ended: a port set aside, the line stopped by
    // failures in a row (the `running` units being flashed finish, then the run ends), the batch
    // complete (the run ends).
    virtual void line_changed(const LineChange& change, int running) = 0;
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
