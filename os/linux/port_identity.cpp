// A hidraw node's USB port, from udev's view of the device tree: the hidraw device's nearest USB
// device ancestor is named after its port ("1-1", "3-2.4").
#include "os/port_identity.h"

#include <libudev.h>

#include <memory>

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

}  // namespace

namespace os {

std::optional<std::string> usb_port_of_hid_path(const std::string& hid_path)
{
    const std::string::size_type slash = hid_path.rfind('/');
    const std::string node = slash == std::string::npos ? hid_path : hid_path.substr(slash + 1);
    if (node.rfind("hidraw", 0) != 0) return std::string();
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return std::string();
    std::unique_ptr<udev_device, UdevDeleter> device(
        udev_device_new_from_subsystem_sysname(context.get(), "hidraw", node.c_str()));
    if (!device) return std::nullopt;  // its node was listed, and it has gone since
    // Owned by `device`: not unreferenced on its own.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
    if (usb == nullptr) return std::string();
    // A port is "bus-port[.port...]"; a root hub ("usb1") is where the walk up ends when the
    // device's own USB device has already gone: it is leaving.
    const std::string name = udev_device_get_sysname(usb) ? udev_device_get_sysname(usb) : "";
    if (name.empty() || name.rfind("usb", 0) == 0 || name.find('-') == std::string::npos) return std::nullopt;
    return name;
}

std::vector<std::string> usb_ports_in_use()
{
    std::vector<std::string> ports;
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return ports;
    udev_enumerate* listing = udev_enumerate_new(context.get());
    if (!listing) return ports;
    udev_enumerate_add_match_subsystem(listing, "usb");
    udev_enumerate_add_match_property(listing, "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(listing);
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(listing); entry;
         entry = udev_list_entry_get_next(entry)) {
        const std::string syspath = udev_list_entry_get_name(entry);
        ports.push_back(syspath.substr(syspath.rfind('/') + 1));  // the port name is the last part
    }
    udev_enumerate_unref(listing);
    return ports;
}

}  // namespace os
