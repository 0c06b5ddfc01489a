// The device through /dev/uhid: the kernel's HID core sees it as a USB HID device, with no USB
// underneath. uhid queues at most a few dozen output events and drops the rest, where a real
// device would hold the host back; the emulator runs at real-time priority to keep up.
#include "transport.h"

#include <linux/uhid.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

class UhidTransport : public Transport {
public:
    explicit UhidTransport(int fd) : fd_(fd) {}
    ~UhidTransport() override
    {
        pull_out();
        close(fd_);
    }

    bool plug_in(const Identity& who) override
    {
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s", who.name.c_str());
        // hidapi reports the unique id as the serial number, as usbhid's is the USB serial string.
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.uniq), sizeof ev.u.create2.uniq, "%s", who.serial.c_str());
        const auto descriptor = report_descriptor();
        std::memcpy(ev.u.create2.rd_data, descriptor.data(), descriptor.size());
        ev.u.create2.rd_size = static_cast<__u16>(descriptor.size());
        ev.u.create2.bus = 0x03;  // USB
        ev.u.create2.vendor = who.vendor;
        ev.u.create2.product = who.product;
        on_bus_ = send(ev);
        if (!on_bus_) std::fprintf(stderr, "hid-iap-sim: cannot create the device: %s\n", std::strerror(errno));
        return on_bus_;
    }

    void pull_out() override
    {
        if (!on_bus_) return;
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        send(ev);
        on_bus_ = false;
    }

    Read read_report(Report& body, std::size_t& size, int timeout_ms) override
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return Read::nothing;
        uhid_event ev{};
        if (read(fd_, &ev, sizeof ev) <= 0) return Read::nothing;
        if (ev.type != UHID_OUTPUT || !on_bus_) return Read::nothing;
        // hidraw hands over the report id byte first: 0x00, then the 64-byte body.
        const std::uint8_t* data = ev.u.output.data;
        size = ev.u.output.size;
        if (size == 65 && data[0] == 0) {
            data++;
            size--;
        }
        if (size != body.size()) return Read::wrong_size;
        std::memcpy(body.data(), data, body.size());
        return Read::report;
    }

    bool send_report(const Report& body) override
    {
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        std::memcpy(ev.u.input2.data, body.data(), body.size());
        ev.u.input2.size = static_cast<__u16>(body.size());
        return send(ev);
    }

private:
    bool send(const uhid_event& ev) { return write(fd_, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev); }

    int fd_;
    bool on_bus_ = false;
};

}  // namespace

std::unique_ptr<Transport> make_uhid_transport()
{
    int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "hid-iap-sim: cannot open /dev/uhid: %s (load the uhid module, run as root)\n",
                     std::strerror(errno));
        return nullptr;
    }
    return std::make_unique<UhidTransport>(fd);
}

}  // namespace sim
