#include "cli/port_tracker.h"

#include <algorithm>

std::vector<HidDeviceRecord> PortTracker::look(const std::vector<HidDeviceRecord>& devices,
                                               const std::vector<std::string>& usb_ports,
                                               const std::vector<PlaceEvent>& events, double now)
{
    // In the order they happened: a returning unit leaves for its reboot, so it is back at the
    // first arrival on its port, whatever left before; a finished unit that leaves is gone,
    // whatever holds its port by now.
    for (const auto& event : events) {
        const auto found = ports.find(event.place);
        if (found == ports.end()) continue;
        Port& port = found->second;
        if (port.phase == Phase::returning && event.arrived && now < port.until)
            port.phase = Phase::finished;
        else if (port.phase == Phase::finished && !event.arrived)
            ports.erase(found);
    }
    const auto occupied = [&](const std::string& key) {
        for (const auto& d : devices)
            if (port_lock_key(d) == key) return true;
        return std::any_of(usb_ports.begin(), usb_ports.end(),
                           [&](const std::string& p) { return "port " + p == key; });
    };
    for (auto at = ports.begin(); at != ports.end();) {
        Port& port = at->second;
        const bool there = occupied(at->first);
        // A unit that shows itself only after its time is up is taken for the next one.
        const bool timed_out = port.phase == Phase::returning && now >= port.until;
        if (port.phase == Phase::returning && there && !timed_out) port.phase = Phase::finished;
        const bool free_again = timed_out || (port.phase == Phase::finished && !there);
        at = free_again ? ports.erase(at) : std::next(at);
    }
    std::vector<HidDeviceRecord> start;
    for (const auto& d : devices) {
        if (!is_hid_iap(d)) continue;
        const std::string key = port_lock_key(d);
        if (ports.contains(key)) continue;
        ports[key] = Port{};
        start.push_back(d);
    }
    return start;
}

void PortTracker::finished(const HidDeviceRecord& unit, bool completed, double now)
{
    Port& port = ports[port_lock_key(unit)];
    port.phase = completed ? Phase::returning : Phase::finished;
    port.until = now + return_seconds;
}

bool PortTracker::any_running() const
{
    return std::any_of(ports.begin(), ports.end(), [](const auto& p) { return p.second.phase == Phase::running; });
}

std::optional<double> PortTracker::next_deadline() const
{
    std::optional<double> next;
    for (const auto& [key, port] : ports)
        if (port.phase == Phase::returning && (!next || port.until < *next)) next = port.until;
    return next;
}
