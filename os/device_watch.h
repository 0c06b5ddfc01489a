// Hot plug: the system tells when a device comes or goes, so halvex-flash's waits (for a unit to
// be plugged in, for a rebooted unit to come back) look at its port then, and never poll.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace os {

class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;  // stops the watch; `changed` is not called after it
};

// A device came to a place or left it; the place named as a port lock key names it ("port 1-1",
// or "node /dev/hidraw3" for a HID device with no USB port), or empty when it cannot be told.
struct PlaceEvent {
    bool arrived = false;
    std::string place;
    double at = 0;  // when it was heard, on the engine's clock: set by whoever takes it in
};

// Called for every device added or removed, in the order the system tells of them.
using DeviceChanged = std::function<void(const PlaceEvent& event)>;

// Calls `changed` on a thread of its own whenever a HID or USB device is added or removed. None,
// with `error` set, where the system offers no such watch.
std::unique_ptr<DeviceWatch> watch_devices(DeviceChanged changed, std::error_code& error);

}  // namespace os
