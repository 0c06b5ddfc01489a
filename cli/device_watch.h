// Hot plug for a continuous station: the system tells when a device comes or goes, so the station
// looks at its ports then, and never polls.
#pragma once

#include <functional>
#include <memory>
#include <string>

class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;  // stops the watch; `changed` is not called after it
};

// Called for every device added or removed; for a removal, `gone` names the place it left as a
// port lock key does ("port 1-1", or "node /dev/hidraw3" for a HID device's own node), else empty.
using DeviceChanged = std::function<void(const std::string& gone)>;

// Calls `changed` on a thread of its own whenever a HID or USB device is added or removed. None,
// with `problem` set, where the system offers no such watch.
std::unique_ptr<DeviceWatch> watch_devices(DeviceChanged changed, std::string& problem);
