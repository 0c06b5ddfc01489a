// Whoever listens to a unit's life in halvex-flash: the terminal's lines or the JSON events, the
// record file, the journal, the metrics, the station's summary and the web board. halvex-flash
// hands every event to each of its sinks in turn; a sink takes those it wants and passes over the
// rest.
//
// The calls about one unit's stages (stage_started, progress, status, stage_finished,
// stage_retried, stage_not_retried) come on that unit's worker, in the order things happen to it;
// unit_started, unit_finished and line events on the thread that runs the station. Units run at
// once, so a sink is called from several threads. Every call must return at once: a sink that
// waits holds up a unit, or the whole station.
#pragma once

#include "engine/hid_iap.h"
#include "engine/run_events.h"
#include "engine/run_service_client.h"

#include <chrono>
#include <cstdint>
#include <string>

// The line as a whole: running, taking no new units while the running ones finish, or ended.
enum class LineState { running, stopping, stopped };

// Why the line changed, as the station's rules have it.
enum class LineReason {
    none,
    failures_in_a_row,  // --stop-after-failures: `count` units failed in a row across the station
    port_failures,      // --set-aside-port: the port's last `count` units failed
    batch_complete,     // --batch: `count` units passed
};

// What happens to the line rather than to one unit.
struct LineEvent {
    enum class Kind {
        state,           // the line's state changed to `state`, for the reason `why`
        port_set_aside,  // no unit on `port` is flashed until the station restarts, for `why`
        // A unit with no serial number is in HID IAP on `port` where the last one without one has
        // just completed: it cannot be told from that unit, and is not flashed until unplugged.
        not_told_apart,
        // The station's rules decided, as a unit ended: `count` failures in a row stop the line
        // (the units being flashed finish), or `count` passed units complete the batch. The line's
        // state follows, as an event of its own.
        line_stop,
        batch_complete,
    };
    Kind kind = Kind::state;
    LineState state = LineState::running;
    std::string port;  // port_set_aside, not_told_apart: the unit's port (its node where it has none)
    // Why, and what to do, in the station's language ("3 failures in a row: check the fixture and
    // the images, then restart the station"); empty where nothing needs saying.
    std::string why;
    std::chrono::system_clock::time_point at;
    LineReason reason = LineReason::none;
    int count = 0;  // the failures in a row, or the batch's passed units, as `reason` says
};

class UnitSink {
public:
    virtual ~UnitSink() = default;
    // A unit's update starts on `device`.
    virtual void unit_started(UnitId, const HidDeviceRecord& /*device*/) {}
    // `bytes`: the image's size.
    virtual void stage_started(UnitId, const StageInfo&, std::uint64_t /*bytes*/) {}
    // The running stage's frames acknowledged so far, and the image bytes they carried.
    virtual void progress(UnitId, const Progress&) {}
    // A status of the unit's run, typed, and worded in the run's language.
    virtual void status(UnitId, const Status&, const std::string& /*text*/) {}
    virtual void stage_finished(UnitId, const StageInfo&, const StageResult&) {}
    // The stage that failed so is tried again, as attempt `next.attempt`.
    virtual void stage_retried(UnitId, const StageInfo& /*next*/, const StageResult& /*failed*/) {}
    // The stage that failed so is not tried again, although retries are left: the unit reports no
    // serial number, and may have left its port.
    virtual void stage_not_retried(UnitId, const StageInfo&, const StageResult& /*failed*/) {}
    // The unit's update has ended: its record as it is written (the station's name and the lines
    // lost before it set), and the stage that failed, when one did.
    virtual void unit_finished(UnitId, const UnitEnd&) {}
    virtual void line_event(const LineEvent&) {}
};
