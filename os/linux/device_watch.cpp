// A udev monitor on the hidraw and usb subsystems. With udevd running, its events come after the
// device's rules are applied (so its node is ready for this user); without it (a bare system, a
// container), the kernel's own events are taken instead.
#include "os/device_watch.h"

#include "os/errors.h"

#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace os {

namespace {

// A USB device is its port; a hidraw node the port of its USB device, while that can still be
// read, else its own node.
std::string place_of(udev_device* device)
{
    const char* subsystem = udev_device_get_subsystem(device);
    const char* name = udev_device_get_sysname(device);
    if (subsystem && std::strcmp(subsystem, "usb") == 0 && name) return std::string("port ") + name;
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device"))
        if (const char* port = udev_device_get_sysname(usb)) return std::string("port ") + port;
    const char* node = udev_device_get_devnode(device);
    return node ? std::string("node ") + node : std::string();
}

class UdevWatch : public DeviceWatch {
public:
    UdevWatch(udev* context, udev_monitor* monitor, int stop_read, int stop_write, DeviceChanged changed)
        : context(context),
          monitor(monitor),
          stop_read(stop_read),
          stop_write(stop_write),
          thread([this, changed = std::move(changed)] { watch(changed); })
    {
    }
    ~UdevWatch() override
    {
        const char stop = 's';
        (void)!::write(stop_write, &stop, 1);
        thread.join();
        ::close(stop_read);
        ::close(stop_write);
        udev_monitor_unref(monitor);
        udev_unref(context);
    }

private:
    void watch(const DeviceChanged& changed)
    {
        pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stop_read, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            while (udev_device* device = udev_monitor_receive_device(monitor)) {
                const char* action = udev_device_get_action(device);
                const std::string what = action ? action : "";
                if (what == "add" || what == "remove") changed({what == "add", place_of(device)});
                udev_device_unref(device);
            }
        }
    }

    udev* context;
    udev_monitor* monitor;
    int stop_read;
    int stop_write;
    std::thread thread;
};

}  // namespace

std::unique_ptr<DeviceWatch> watch_devices(DeviceChanged changed, std::error_code& error)
{
    udev* context = udev_new();
    if (!context) {
        error = last_error();
        return nullptr;
    }
    const bool udevd = ::access("/run/udev/control", F_OK) == 0;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, udevd ? "udev" : "kernel");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        error = last_error();
        if (monitor) udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        error = last_error();
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<UdevWatch>(context, monitor, stop[0], stop[1], std::move(changed));
}

}  // namespace os
