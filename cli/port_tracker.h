// A continuous station's memory of its ports: which unit is being flashed, which has finished and
// waits to be unplugged, so that no unit is ever flashed twice, whether it comes back as its
// application, stays in HID IAP after a refused start, or reboots into HID IAP again.
#pragma once

#include "cli/device_watch.h"

#include "engine/hid_iap.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

class PortTracker {
public:
    // After a unit completed, its port is given this long to show its rebooted unit again before
    // an empty port counts as unplugged: a reboot looks like an unplug for a moment.
    explicit PortTracker(double return_seconds) : return_seconds(return_seconds) {}

    // A look at the devices: every HID device there is (`devices`), the USB ports that hold a
    // device of any kind (`usb_ports`) and what came and went since the last look (`events`, in
    // order: a unit that came back and was unplugged, and its successor already in, between two
    // looks), at `now`. Returns the HID IAP units to start, one a port, each marked as running.
    std::vector<HidDeviceRecord> look(const std::vector<HidDeviceRecord>& devices,
                                      const std::vector<std::string>& usb_ports, const std::vector<PlaceEvent>& events,
                                      double now);
    // A unit's update has ended; `completed` units reboot, so their port may be empty a while.
    void finished(const HidDeviceRecord& unit, bool completed, double now);

    bool any_running() const;
    // When the next look is due without any device event: a returning unit's time runs out.
    std::optional<double> next_deadline() const;

private:
    enum class Phase { running, returning, finished };
    struct Port {
        Phase phase = Phase::running;
        double until = 0;  // returning: the end of its time
    };
    double return_seconds;
    std::map<std::string, Port> ports;  // by port_lock_key: the port, or the node of a device without one
};
