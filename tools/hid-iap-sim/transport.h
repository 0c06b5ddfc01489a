// How the emulated device reaches the host: uhid (a HID device made by the kernel's HID core
// alone) or a USB gadget on a dummy_hcd controller (the USB core, usbhid and interrupt pipes).
#pragma once

#include "device_model.h"

#include <memory>
#include <string>

namespace sim {

// What the host sees of the device.
struct Identity {
    std::string name = "HID IAP";  // the product string
    std::string manufacturer = "Halvex";
    std::string serial;  // empty: none
    unsigned vendor = 0x0483;
    unsigned product = 0x5750;
};

class Transport {
public:
    virtual ~Transport() = default;

    // Puts the device on the bus as `who` and returns once the host can use it; false if it failed.
    virtual bool plug_in(const Identity& who) = 0;
    // Takes it off the bus, as a reboot or a pulled cable does.
    virtual void pull_out() = 0;

    enum class Read { report, nothing, wrong_size };
    // Waits up to timeout_ms for an output report. `wrong_size` sets `size` to what came instead.
    virtual Read read_report(Report& body, std::size_t& size, int timeout_ms) = 0;
    // Sends an input report; false if the host did not take it.
    virtual bool send_report(const Report& body) = 0;
};

std::unique_ptr<Transport> make_uhid_transport();
// NAME under /sys/kernel/config/usb_gadget, bound to the device controller `udc` (e.g. dummy_udc.0).
std::unique_ptr<Transport> make_gadget_transport(const std::string& name, const std::string& udc);

// Whether a stop (SIGTERM, SIGINT) was asked for; waits end early when it is.
bool stop_requested();

}  // namespace sim
