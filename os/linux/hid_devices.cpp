// The HID devices, from udev's view of the device tree: each hidraw node, with the ids, name and
// serial number its HID device reported and the USB port its USB device sits on.
//
// Read here rather than through hidapi's enumeration: the hidapi that Debian 12 ships (0.13)
// reads a null pointer when a device leaves the bus between being listed and being looked at,
// and ends the process. A station lists its devices while its units reboot, so it happened there.
// This takes what hidapi's hidraw backend takes, from the same places.
#include "os/hid_devices.h"

#include <libudev.h>
#include <linux/input.h>
#include <utf8.h>

#include <charconv>
#include <iterator>
#include <memory>
#include <string_view>

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

// "0003:00000483:00005750": the bus, vendor and product, in hex.
struct HidId {
    unsigned bus = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

std::optional<HidId> parse_hid_id(std::string_view text)
{
    unsigned values[3] = {};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at == end || *at != ':') return std::nullopt;
            ++at;
        }
        const auto [next, error] = std::from_chars(at, end, values[i], 16);
        if (error != std::errc() || next == at) return std::nullopt;
        at = next;
    }
    if (at != end || values[1] > 0xFFFF || values[2] > 0xFFFF) return std::nullopt;
    return HidId{values[0], static_cast<std::uint16_t>(values[1]), static_cast<std::uint16_t>(values[2])};
}

// A device names itself with whatever bytes it likes: what is not UTF-8 becomes U+FFFD, as in
// the text that Windows' wide strings give.
std::optional<std::string> text_of(const char* value)
{
    if (value == nullptr || *value == '\0') return std::nullopt;
    const std::string_view bytes(value);
    std::string text;
    utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(text));
    return text;
}

// One hidraw device as a listed device; none when it is not one to list, or is leaving.
std::optional<os::HidDevice> listed(udev_device* raw)
{
    const char* node = udev_device_get_devnode(raw);
    // Not unreferenced on their own: a parent belongs to its child.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr);
    if (node == nullptr || hid == nullptr) return std::nullopt;
    const char* id_text = udev_device_get_property_value(hid, "HID_ID");
    if (id_text == nullptr) return std::nullopt;  // its HID device has gone
    const auto id = parse_hid_id(id_text);
    if (!id) return std::nullopt;
    if (id->bus != BUS_USB && id->bus != BUS_BLUETOOTH && id->bus != BUS_I2C && id->bus != BUS_SPI) return std::nullopt;
    os::HidDevice device;
    device.path = node;
    device.vendor_id = id->vendor;
    device.product_id = id->product;
    device.serial = text_of(udev_device_get_property_value(hid, "HID_UNIQ"));
    device.product_string = text_of(udev_device_get_property_value(hid, "HID_NAME"));
    udev_device* usb =
        id->bus == BUS_USB ? udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device") : nullptr;
    if (usb == nullptr) return device;  // not on USB, or a virtual one (uhid): named by its HID device
    // A port is "bus-port[.port...]"; a root hub ("usb1") is where the walk up ends when the
    // device's own USB device has already gone: it is leaving.
    const char* port = udev_device_get_sysname(usb);
    const std::string_view name = port ? port : "";
    if (name.empty() || name.starts_with("usb") || name.find('-') == std::string_view::npos) return std::nullopt;
    device.port = name;
    // The USB device's own product string, as its descriptor has it (the HID name adds the maker's).
    device.product_string = text_of(udev_device_get_sysattr_value(usb, "product"));
    return device;
}

}  // namespace

namespace os {

std::vector<HidDevice> hid_devices()
{
    std::vector<HidDevice> devices;
    const std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return devices;
    const std::unique_ptr<udev_enumerate, UdevDeleter> listing(udev_enumerate_new(context.get()));
    if (!listing) return devices;
    udev_enumerate_add_match_subsystem(listing.get(), "hidraw");
    udev_enumerate_scan_devices(listing.get());
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(listing.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        const std::unique_ptr<udev_device, UdevDeleter> raw(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!raw) continue;  // gone since it was listed
        if (auto device = listed(raw.get())) devices.push_back(std::move(*device));
    }
    return devices;
}

}  // namespace os
