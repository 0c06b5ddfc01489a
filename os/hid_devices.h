// The HID devices the system lists now, each with the USB port it sits on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os {

// One HID device as the system lists it.
struct HidDevice {
    std::string path;  // what opens it: a hidraw node on Linux, a device interface on Windows
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> product_string;  // UTF-8; absent when the device has none
    std::optional<std::string> serial = {};     // UTF-8; absent when the device has none
    // The USB port, as "bus-port[.port...]", the way Linux names it ("1-1", "3-2.4"; on Windows
    // the bus is the controller, "pci0/14.0-2.4", see port_identity.h); empty when the device is
    // not on USB or the system cannot tell.
    std::string port = {};
};

// Every HID device there is now, in the system's order. A device that leaves while it is being
// listed, whose port can no longer be told, is left out: it would not open. Linked in from the
// platform's device library, or from the test device in tests.
std::vector<HidDevice> hid_devices();

}  // namespace os
