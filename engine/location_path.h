// Windows names where a device is plugged in by its location path,
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)"; this turns one into a USB port name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The USB port that `location_path` names, or none when it names no USB port. Pure text work,
// so it is tested on every platform.
std::optional<std::string> usb_port_from_location_path(std::wstring_view location_path);
