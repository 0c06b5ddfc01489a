// A continuous station's memory of its ports: which unit is being flashed, which has finished and
// waits to be unplugged, and which another program is flashing, so that no unit is ever flashed
// twice, whether it comes back as its application, stays in HID IAP after a refused start, or
// reboots into HID IAP again; and so that no new unit is missed. A unit is told by its serial
// number where it has one: another serial number on a port is another unit, whatever the time.
#pragma once

#include "os/device_watch.h"

#include "engine/hid_iap.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

class PortTracker {
public:
    // After a unit completed, its port is given this long to show its rebooted unit again before
    // an empty port counts as unplugged: a reboot looks like an unplug for a moment. A unit that
    // another program flashes is given as long each time it leaves.
    explicit PortTracker(double return_seconds) : return_seconds(return_seconds) {}

    struct Look {
        std::vector<HidDeviceRecord> start;  // the HID IAP units to start, one a port, each marked as running
        // Units with no serial number in HID IAP on a port whose last unit completed without one:
        // the same unit back in HID IAP, or another plugged in during its final reboot, which
        // nothing can tell apart. Neither is started; each is told once.
        std::vector<HidDeviceRecord> not_told_apart;
    };
    // A look at the devices: every HID device there is (`devices`), the USB ports that hold a
    // device of any kind (`usb_ports`) and what came and went since the last look (`events`, in
    // order: a unit that came back and was unplugged, and its successor already in, between two
    // looks), at `now`.
    Look look(const std::vector<HidDeviceRecord>& devices, const std::vector<std::string>& usb_ports,
              const std::vector<os::PlaceEvent>& events, double now);
    // A unit's update ended at `ended_at` (which may be before this call: what came and went on
    // its port since then counts); `completed` units reboot, so their port may be empty a while.
    void finished(const HidDeviceRecord& unit, bool completed, double ended_at);
    // Another program is flashing `unit`: it is not taken while it reboots under that program.
    void held_elsewhere(const HidDeviceRecord& unit);
    // `unit`, just given to start, is not started now (the station's batch is full): the next look
    // gives it again, if it is still there.
    void passed_over(const HidDeviceRecord& unit);

    // When the next look is due without any device event: a returning unit's time runs out.
    std::optional<double> next_deadline() const;

private:
    enum class Phase { running, returning, finished, elsewhere };
    struct Port {
        Phase phase = Phase::running;
        double until = 0;                     // returning, elsewhere: the end of its time (0: none running)
        std::optional<std::string> serial;    // the unit's, when it reports one
        bool completed = false;               // the unit's update completed
        double ended_at = 0;                  // when it ended: what came and went before is its own
        bool told_apart_said = false;         // its port's unit that cannot be told from it has been told
        std::vector<os::PlaceEvent> pending;  // running: what came and went, for after its end
    };
    // One event on a port that is not running; false when the port is free again.
    bool apply(Port& port, const os::PlaceEvent& event) const;

    double return_seconds;
    std::map<std::string, Port> ports;  // by port_lock_key: the port, or the node of a device without one
};
