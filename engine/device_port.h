// Where a HID device is plugged in: the USB port it sits on, which stays the same while the
// device reboots and comes back under another node.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The USB port of the device at `hid_path` (a path as enumeration gives it), as
// "bus-port[.port...]", the way Linux names it ("1-1", "3-2.4"; on Windows the bus is the
// controller, "pci0/14.0-2.4", see location_path.h); empty when the device is not on USB or the
// system cannot tell; none when the system no longer knows the device at all (it left while it
// was being enumerated). Linked in from the platform's device library, or from the test device
// in tests.
std::optional<std::string> usb_port_of_hid_path(const std::string& hid_path);

// The USB ports that hold a device of any kind now (its HID IAP mode, its application, anything):
// a port that holds none has had its unit unplugged.
std::vector<std::string> usb_ports_in_use();
