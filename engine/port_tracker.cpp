#include "engine/port_tracker.h"

#include <algorithm>
#include <utility>

bool PortTracker::apply(Port& port, const os::PlaceEvent& event) const
{
    // A returning unit leaves for its reboot, so it is back at the first arrival on its port,
    // whatever left before; a finished unit that leaves is gone, whatever holds its port by now.
    // A unit another program flashes leaves for that program's reboots: it is gone only once its
    // port has stayed empty for as long as a reboot may take.
    switch (port.phase) {
        case Phase::returning:
            if (event.arrived && event.at < port.until) port.phase = Phase::finished;
            return true;
        case Phase::finished:
            return event.arrived;
        case Phase::elsewhere:
            port.until = event.arrived ? 0 : event.at + return_seconds;
            return true;
        case Phase::running:
            break;
    }
    return true;
}

std::vector<HidDeviceRecord> PortTracker::look(const std::vector<HidDeviceRecord>& devices,
                                               const std::vector<std::string>& usb_ports,
                                               const std::vector<os::PlaceEvent>& events, double now)
{
    for (const auto& event : events) {
        const auto found = ports.find(event.place);
        if (found == ports.end()) continue;
        if (found->second.phase == Phase::running) {
            found->second.pending.push_back(event);  // it counts once the unit's end is known
        } else if (!apply(found->second, event)) {
            ports.erase(found);
        }
    }
    const auto occupied = [&](const std::string& key) {
        for (const auto& d : devices)
            if (port_lock_key(d) == key) return true;
        return std::any_of(usb_ports.begin(), usb_ports.end(),
                           [&](const std::string& p) { return port_lock_key_of_port(p) == key; });
    };
    // Another serial number in HID IAP on a port is a new unit, whatever the old one did.
    const auto newcomer = [&](const std::string& key, const Port& port) {
        if (!port.serial) return false;
        return std::any_of(devices.begin(), devices.end(), [&](const HidDeviceRecord& d) {
            return is_hid_iap(d) && port_lock_key(d) == key && d.serial != port.serial;
        });
    };
    for (auto at = ports.begin(); at != ports.end();) {
        Port& port = at->second;
        if (port.phase == Phase::running) {
            ++at;
            continue;
        }
        const bool there = occupied(at->first);
        bool free_again = newcomer(at->first, port);
        switch (port.phase) {
            case Phase::returning:
                // A unit that shows itself only after its time is up is taken for the next one.
                if (now >= port.until)
                    free_again = true;
                else if (there)
                    port.phase = Phase::finished;
                break;
            case Phase::finished:
                free_again = free_again || !there;
                break;
            case Phase::elsewhere:
                if (there)
                    port.until = 0;
                else if (port.until == 0)
                    port.until = now + return_seconds;
                else
                    free_again = free_again || now >= port.until;
                break;
            case Phase::running:
                break;
        }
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

void PortTracker::finished(const HidDeviceRecord& unit, bool completed, double ended_at)
{
    Port& port = ports[port_lock_key(unit)];
    port.phase = completed ? Phase::returning : Phase::finished;
    port.until = ended_at + return_seconds;
    port.serial = unit.serial;
    // What came and went while the unit was being flashed: its own reboots, which are over, and
    // whatever happened since it ended.
    const std::vector<os::PlaceEvent> pending = std::exchange(port.pending, {});
    for (const auto& event : pending) {
        if (event.at < ended_at) continue;
        if (!apply(port, event)) {
            ports.erase(port_lock_key(unit));
            return;
        }
    }
}

void PortTracker::held_elsewhere(const HidDeviceRecord& unit)
{
    Port& port = ports[port_lock_key(unit)];
    port.pending.clear();
    port.serial = unit.serial;
    // Without a serial number the unit cannot be told from the next one: it counts as gone as soon
    // as it leaves, as a finished unit does.
    port.phase = unit.serial ? Phase::elsewhere : Phase::finished;
    port.until = 0;
}

std::optional<double> PortTracker::next_deadline() const
{
    std::optional<double> next;
    for (const auto& [key, port] : ports)
        if ((port.phase == Phase::returning || (port.phase == Phase::elsewhere && port.until > 0)) &&
            (!next || port.until < *next))
            next = port.until;
    return next;
}
