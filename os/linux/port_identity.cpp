// The USB ports that hold a device, from udev's view of the device tree: a USB device is named
// after its port ("1-1", "3-2.4").
#include "os/port_identity.h"

#include <libudev.h>

#include <memory>

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
};

}  // namespace

namespace os {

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
