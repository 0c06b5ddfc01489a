// The USB port of a HID device interface, for the listing of HID devices.
#pragma once

#include <string>

namespace os {

// The port of the USB device the HID interface at `hid_path` belongs to; empty when it is not on
// USB or has gone meanwhile: Windows cannot tell the two apart.
std::string port_of_hid_interface(const std::string& hid_path);

}  // namespace os
