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

namespace {
// The serial number a unit is told by; none for one that reports none, or an empty one.
std::optional<std::string> serial_of(const HidDeviceRecord& device)
{
    return has_serial(device) ? device.serial : std::nullopt;
}
}  // namespace

PortTracker::Look PortTracker::look(const std::vector<HidDeviceRecord>& devices,
                                    const std::vector<std::string>& usb_ports,
                                    const std::vector<os::PlaceEvent>& events, double now)
{
    Look found;
    for (const auto& event : events) {
        const auto found = ports.find(event.place);
        if (found == ports.end()) continue;
        if (found->second.phase == Phase::running) {
            found->second.pending.push_back(event);  // it counts once the unit's end is known
        } else if (event.at < found->second.ended_at) {
            // The unit's own reboots, heard only now: its end was taken in before this look.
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
    // Another serial number in HID IAP on a port is a new unit, whatever the old one did; so is one
    // that reports a serial number where the old one reported none.
    const auto newcomer = [&](const std::string& key, const Port& port) {
        return std::any_of(devices.begin(), devices.end(), [&](const HidDeviceRecord& d) {
            return is_hid_iap(d) && port_lock_key(d) == key && serial_of(d) != port.serial;
        });
    };
    const auto serial_less_iap = [&](const std::string& key) {
        for (const auto& d : devices)
            if (is_hid_iap(d) && port_lock_key(d) == key && !has_serial(d)) return &d;
        return static_cast<const HidDeviceRecord*>(nullptr);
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
        if (!free_again && port.completed && !port.serial && port.phase != Phase::returning && !port.told_apart_said) {
            if (const HidDeviceRecord* unit = serial_less_iap(at->first)) {
                found.not_told_apart.push_back(*unit);
                port.told_apart_said = true;
            }
        }
        at = free_again ? ports.erase(at) : std::next(at);
    }
    for (const auto& d : devices) {
        if (!is_hid_iap(d)) continue;
        const std::string key = port_lock_key(d);
        if (ports.contains(key)) continue;
        ports[key] = Port{};
        found.start.push_back(d);
    }
    return found;
}

void PortTracker::finished(const HidDeviceRecord& unit, bool completed, double ended_at)
{
    Port& port = ports[port_lock_key(unit)];
    port.phase = completed ? Phase::returning : Phase::finished;
    port.until = ended_at + return_seconds;
    port.serial = serial_of(unit);
    port.completed = completed;
    port.ended_at = ended_at;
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
    port.serial = serial_of(unit);
    // Without a serial number the unit cannot be told from the next one: it counts as gone as soon
    // as it leaves, as a finished unit does.
    port.phase = port.serial ? Phase::elsewhere : Phase::finished;
    port.until = 0;
}

void PortTracker::passed_over(const HidDeviceRecord& unit) { ports.erase(port_lock_key(unit)); }

std::optional<double> PortTracker::next_deadline() const
{
    std::optional<double> next;
    for (const auto& [key, port] : ports)
        if ((port.phase == Phase::returning || (port.phase == Phase::elsewhere && port.until > 0)) &&
            (!next || port.until < *next))
            next = port.until;
    return next;
}
