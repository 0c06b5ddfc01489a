/*
 * Keeps the counts behind the station's line rules and decides from them whether another unit may
 * start. unit_ended updates the counts and returns what changed, and admit only reads them. No
 * method clears a set-aside port or a stopped line, so a later pass resets the streaks but lifts
 * neither.
 */
#include "engine/line_rules.h"

#include "engine/trace.h"
#include "engine/utf8_text.h"

// With a batch of 10, 7 passed and 3 running refuse another unit; once one of the three fails, 7 +
// 2 leaves room again.
Admission LineRules::admit(const std::string& port, int running) const
{
    if (line_stopped) return Admission::line_stopped;
    if (const auto found = ports.find(port); found != ports.end() && found->second.set_aside)
        return Admission::port_set_aside;
    // A unit is started only while the passed ones and those being flashed fall short of the
    // batch: no unit is flashed that the batch would not count.
    if (limits.batch > 0 && passed + running >= limits.batch) return Admission::batch_full;
    return Admission::admitted;
}

std::vector<LineChange> LineRules::unit_ended(const std::string& port, UnitVerdict verdict)
{
    std::vector<LineChange> changes;
    // Leaves before the lookup below, so an uncounted end neither breaks a streak nor adds a port
    // entry.
    if (verdict == UnitVerdict::not_counted) return changes;
    Port& at = ports[port];
    if (verdict == UnitVerdict::passed) {
        at.failures_in_a_row = 0;
        failures_in_a_row = 0;
        passed++;
        // Equality, not >=, so completion is reported once.
        if (limits.batch > 0 && passed == limits.batch)
            changes.push_back({LineChange::Kind::batch_complete, "", limits.batch});
        return changes;
    }
    at.failures_in_a_row++;
    failures_in_a_row++;
    if (limits.set_aside_after > 0 && !at.set_aside && at.failures_in_a_row >= limits.set_aside_after) {
        at.set_aside = true;
        changes.push_back({LineChange::Kind::port_set_aside, port, at.failures_in_a_row});
    }
    // Counted across ports: with a limit of 3, one failure on each of three ports stops the line.
    if (limits.stop_after_failures > 0 && !line_stopped && failures_in_a_row >= limits.stop_after_failures) {
        line_stopped = true;
        changes.push_back({LineChange::Kind::failures_in_a_row, "", failures_in_a_row});
    }
    return changes;
}

// admit and unit_ended must be given the same key for a port's failures to count against it.
std::string rule_port(const HidDeviceRecord& device) { return device.port.empty() ? device.path : device.port; }

UnitVerdict verdict_of(std::optional<bool> completed)
{
    if (!completed) return UnitVerdict::not_counted;
    return *completed ? UnitVerdict::passed : UnitVerdict::failed;
}

void trace_line_change(const LineChange& change, int running)
{
    switch (change.kind) {
        case LineChange::Kind::port_set_aside:
            debug_print("Port", printable_text(change.port), "set aside: its last", change.count,
                        "units failed; no unit on it is flashed until the station restarts. Check its cable and "
                        "fixture");
            return;
        case LineChange::Kind::failures_in_a_row:
            debug_print("Line stopped:", change.count, "units failed in a row; no new units are taken,", running,
                        "being flashed finish. Check the fixture and the images, then restart the station");
            return;
        case LineChange::Kind::batch_complete:
            debug_print("Batch complete:", change.count, "units passed");
            return;
    }
}
