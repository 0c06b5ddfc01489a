// The device as a USB gadget: a configfs HID function (usb_f_hid) bound to a device controller,
// usually one of dummy_hcd's. The host enumerates it as it would real hardware and usbhid drives
// it through interrupt pipes, so reports meet the USB core's flow control instead of uhid's queue.
// A reboot unbinds the gadget from its controller and binds it again: a real disconnect and a
// new enumeration on the same port.
#include "transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace sim {

namespace {

const std::string GADGETS = "/sys/kernel/config/usb_gadget/";

bool write_file(const std::string& path, std::string text)
{
    if (text.empty()) text = "\n";  // configfs refuses a write of nothing; a lone newline clears
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "hid-iap-sim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!ok) std::fprintf(stderr, "hid-iap-sim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return ok;
}

std::string read_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

bool make_dir(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "hid-iap-sim: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

// Waits up to `seconds` for `ready`, looking every 10 ms; false on timeout or a stop.
template <typename Ready>
bool wait_for(Ready ready, double seconds)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (stop_requested() || std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class GadgetTransport : public Transport {
public:
    GadgetTransport(const std::string& name, std::string udc) : root_(GADGETS + name), udc_(std::move(udc)) {}
    ~GadgetTransport() override
    {
        pull_out();
        remove_tree();
    }

    // The gadget with its one configuration and HID function, not yet bound to a controller.
    bool build()
    {
        remove_tree();  // what a run that was killed may have left
        if (!make_dir(root_) || !make_dir(root_ + "/strings/0x409") || !make_dir(root_ + "/configs/c.1") ||
            !make_dir(root_ + "/configs/c.1/strings/0x409") || !make_dir(root_ + "/functions/hid.usb0"))
            return false;
        const std::string function = root_ + "/functions/hid.usb0";
        const auto bytes = report_descriptor();
        const std::string descriptor(bytes.begin(), bytes.end());
        const bool ok = write_file(root_ + "/bcdUSB", "0x0200") && write_file(root_ + "/bcdDevice", "0x0100") &&
                        write_file(root_ + "/configs/c.1/MaxPower", "100") &&
                        write_file(root_ + "/configs/c.1/strings/0x409/configuration", "HID IAP") &&
                        write_file(function + "/protocol", "0") && write_file(function + "/subclass", "0") &&
                        write_file(function + "/report_length", "64") &&
                        write_file(function + "/report_desc", descriptor);
        if (!ok) return false;
        if (symlink(function.c_str(), (root_ + "/configs/c.1/hid.usb0").c_str()) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "hid-iap-sim: cannot add the HID function: %s\n", std::strerror(errno));
            return false;
        }
        return true;
    }

    bool plug_in(const Identity& who) override
    {
        const std::string strings = root_ + "/strings/0x409/";
        if (!write_file(root_ + "/idVendor", hex4(who.vendor)) ||
            !write_file(root_ + "/idProduct", hex4(who.product)) ||
            !write_file(strings + "manufacturer", who.manufacturer) || !write_file(strings + "product", who.name) ||
            !write_file(strings + "serialnumber", who.serial) || !write_file(root_ + "/UDC", udc_))
            return false;
        bound_ = true;
        // Enumerated: the host has chosen the configuration, usbhid takes the interface next.
        const std::string state = "/sys/class/udc/" + udc_ + "/state";
        if (!wait_for([&] { return read_line(state) == "configured"; }, 30)) {
            std::fprintf(stderr, "hid-iap-sim: the host did not configure the gadget on %s (state %s)\n", udc_.c_str(),
                         read_line(state).c_str());
            return false;
        }
        return open_node();
    }

    void pull_out() override
    {
        if (fd_ >= 0) {
            // The last acknowledgement leaves before the cable does.
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 1000);
            close(fd_);
            fd_ = -1;
        }
        if (!made_node_.empty()) unlink(made_node_.c_str());
        made_node_.clear();
        if (bound_) write_file(root_ + "/UDC", "\n");
        bound_ = false;
    }

    Read read_report(Report& body, std::size_t& size, int timeout_ms) override
    {
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, timeout_ms);
        if (r <= 0) return Read::nothing;
        if (!(p.revents & POLLIN)) {  // the controller went away under us: do not spin
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return Read::nothing;
        }
        std::uint8_t data[2 * sizeof(Report)];
        const ssize_t n = read(fd_, data, sizeof data);
        if (n <= 0) return Read::nothing;
        size = static_cast<std::size_t>(n);
        if (size != body.size()) return Read::wrong_size;
        std::memcpy(body.data(), data, body.size());
        return Read::report;
    }

    bool send_report(const Report& body) override
    {
        // One input report in flight at a time: the next waits until the host has polled it in.
        pollfd p{fd_, POLLOUT, 0};
        if (!wait_for([&] { return poll(&p, 1, 0) > 0 && (p.revents & POLLOUT); }, 5)) return false;
        return write(fd_, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    }

private:
    // The function's character device, /dev/hidgN: made by devtmpfs at bind, or here if not.
    bool open_node()
    {
        const std::string numbers = read_line(root_ + "/functions/hid.usb0/dev");
        unsigned major = 0, minor = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2) {
            std::fprintf(stderr, "hid-iap-sim: no device number for the HID function (%s)\n", numbers.c_str());
            return false;
        }
        std::string node = "/dev/hidg" + std::to_string(minor);
        std::ifstream uevent("/sys/dev/char/" + numbers + "/uevent");
        for (std::string line; std::getline(uevent, line);)
            if (line.rfind("DEVNAME=", 0) == 0) node = "/dev/" + line.substr(8);
        struct stat st {};
        const bool wait_for_devtmpfs = wait_for([&] { return stat(node.c_str(), &st) == 0; }, 1);
        if (!wait_for_devtmpfs || !S_ISCHR(st.st_mode) || st.st_rdev != makedev(major, minor)) {
            unlink(node.c_str());
            if (mknod(node.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0) {
                std::fprintf(stderr, "hid-iap-sim: cannot make %s: %s\n", node.c_str(), std::strerror(errno));
                return false;
            }
            made_node_ = node;
        }
        fd_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) std::fprintf(stderr, "hid-iap-sim: cannot open %s: %s\n", node.c_str(), std::strerror(errno));
        return fd_ >= 0;
    }

    void remove_tree()
    {
        struct stat st {};
        if (stat(root_.c_str(), &st) != 0) return;
        if (!read_line(root_ + "/UDC").empty()) write_file(root_ + "/UDC", "\n");
        unlink((root_ + "/configs/c.1/hid.usb0").c_str());
        for (const char* dir :
             {"/configs/c.1/strings/0x409", "/configs/c.1", "/functions/hid.usb0", "/strings/0x409", ""})
            rmdir((root_ + dir).c_str());
    }

    std::string root_;
    std::string udc_;
    bool bound_ = false;
    int fd_ = -1;
    std::string made_node_;  // a node made here, removed with the device
};

}  // namespace

std::unique_ptr<Transport> make_gadget_transport(const std::string& name, const std::string& udc)
{
    struct stat st {};
    if (stat(GADGETS.c_str(), &st) != 0) {
        std::fprintf(stderr, "hid-iap-sim: no %s (load libcomposite and usb_f_hid, mount configfs)\n", GADGETS.c_str());
        return nullptr;
    }
    auto gadget = std::make_unique<GadgetTransport>(name, udc);
    if (!gadget->build()) return nullptr;
    return gadget;
}

}  // namespace sim
