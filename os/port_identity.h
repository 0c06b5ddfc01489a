// Where devices are plugged in: the USB ports that hold one, and Windows' location paths, which
// name a device's port. A HID device's own port comes with it from hid_devices.h; it stays the
// same while the device reboots and comes back under another node.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// The USB ports that hold a device of any kind now (its HID IAP mode, its application, anything):
// a port that holds none has had its unit unplugged.
std::vector<std::string> usb_ports_in_use();

// Windows names where a device is plugged in by its location path,
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)".
// The USB port that `location_path` names, or none when it names no USB port. Pure text work,
// so it is tested on every platform.
//
// The name is the controller, "-", then the port numbers from the root hub down joined by ".",
// the way Linux writes "3-2.4". The controller is its path from the root of the machine, its steps
// joined by "/": PCIROOT(n) is "pci<n>", PCI(ddff) the bridge or controller at device dd,
// function f, written "dd.f" in hex, and ACPI(NAME) the name in lower case without its padding
// "_"; a root hub other than the first adds "/root<n>". So
//   PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)         -> "pci0/14.0-2.4"
//   PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)#USB(1)      -> "pci0/1c.0/00.0-1"
//   ACPI(_SB_)#ACPI(URS0)#ACPI(USB0)#USBROOT(0)#USB(1)    -> "sb/urs0/usb0-1"
// An interface of a composite device ("...#USB(4)#USBMI(0)") sits on its device's port. Paths
// that do not go through a root hub to a port (the ACPI-only paths Windows lists beside the
// others, say) and malformed ones name none.
std::optional<std::string> usb_port_from_location_path(std::wstring_view location_path);

}  // namespace os
