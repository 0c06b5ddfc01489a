// The HID devices as hidapi's Windows backend lists them, each with its USB port from the
// configuration manager.
#include "os/hid_devices.h"

#include "os/text.h"
#include "os/windows/hid_interface_port.h"

#include <hidapi.h>

namespace os {

std::vector<HidDevice> hid_devices()
{
    std::vector<HidDevice> devices;
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* d = all; d != nullptr; d = d->next) {
        HidDevice device;
        device.path = d->path ? d->path : "";
        device.vendor_id = d->vendor_id;
        device.product_id = d->product_id;
        if (d->product_string) device.product_string = utf8_from_wide(d->product_string);
        if (d->serial_number && *d->serial_number) device.serial = utf8_from_wide(d->serial_number);
        device.port = port_of_hid_interface(device.path);
        devices.push_back(std::move(device));
    }
    hid_free_enumeration(all);
    return devices;
}

}  // namespace os
