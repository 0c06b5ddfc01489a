#include "engine/run_service.h"

#include "engine/run_service_unit.h"

#include "engine/clock.h"
#include "engine/port_lock.h"
#include "engine/port_tracker.h"
#include "engine/trace.h"
#include "engine/utf8_text.h"
#include "os/port_identity.h"
#include "os/stay_awake.h"
#include "outcomes/outcome_table.h"

#include <algorithm>
#include <utility>

namespace {

// Where the system tells of no device coming or going (Windows), how often to look instead.
constexpr double LOOK_SECONDS = 0.25;
// How long the service sleeps when nothing is due; any message wakes it.
constexpr double IDLE_SECONDS = 3600;

class Service {
public:
    Service(const ServiceRequest& request, ServiceClient& client, ServiceInbox& inbox)
        : request(request),
          client(client),
          inbox(inbox),
          tracker(request.reboot_timeout_seconds),
          rules(request.mode == ServiceMode::one ? LineRuleLimits{} : request.rules),
          awake(request.sleep_reason, os::Wakefulness::login_manager,
                [&client](const std::error_code& why) { client.sleep_lock_refused(why); })
    {
    }

    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service() { watch.reset(); }  // its thread looks at the units

    ServiceEnd run()
    {
        watch_the_devices();
        switch (request.mode) {
            case ServiceMode::one:
                return run_one();
            case ServiceMode::station:
                return run_station();
            case ServiceMode::continuous:
                break;
        }
        return run_continuous();
    }

private:
    // Device events wake whatever waits on the place they name: a unit, the wait for devices, the
    // continuous station's look. Where the system tells of none, waits look every so often instead.
    void watch_the_devices()
    {
        const os::DeviceChanged changed = [this](const os::PlaceEvent& event) {
            // The units on the place are woken from here, at once; the rest of the run hears of it
            // through the inbox.
            wake_units_at(event);
            ServiceInbox::Message message;
            message.kind = ServiceInbox::Message::Kind::device;
            message.place = event;
            message.place.at = monotonic_seconds();
            inbox.post(std::move(message));
        };
        watch = request.watch_devices ? request.watch_devices(changed, watch_error)
                                      : os::watch_devices(changed, watch_error);
        if (!watch && request.mode != ServiceMode::continuous)
            debug_print("No hot-plug events here (" + watch_error.message() + "): looking for devices every",
                        LOOK_SECONDS, "s");
    }

    // Waits for what comes, up to `seconds` (on the engine's clock when `engine_time`), and handles
    // device events and units' ends. The stop signals that came, for the caller.
    std::vector<os::StopSignal> wait(double seconds, bool engine_time = false)
    {
        std::vector<os::StopSignal> signals;
        for (const auto& message : inbox.take(seconds, engine_time)) {
            switch (message.kind) {
                case ServiceInbox::Message::Kind::signal:
                    signals.push_back(message.signal);
                    break;
                case ServiceInbox::Message::Kind::device:
                    heard(message.place);
                    break;
                case ServiceInbox::Message::Kind::unit_ended:
                    end_unit(message.unit);
                    break;
            }
        }
        return signals;
    }

    // Only the continuous station looks at where devices came and went.
    void heard(const os::PlaceEvent& place)
    {
        if (request.mode == ServiceMode::continuous) places.push_back(place);
    }

    // On the watch's thread.
    void wake_units_at(const os::PlaceEvent& event)
    {
        for (const auto& unit : units.all()) hears(*unit, event);
    }

    // How long to wait for devices in a run that has a limit: until an event, or a while.
    double look_within(double left) const { return watch ? left : std::min(left, LOOK_SECONDS); }

    // A unit's worker has ended: its record to the client, and its port to the station's memory.
    void end_unit(UnitId id)
    {
        const auto found = units.find(id);
        if (!found || found->collected) return;
        Unit& unit = *found;
        collect(units, unit);
        std::optional<RunResult> result;
        double ended_at = 0;
        {
            std::lock_guard hold(unit.mutex);
            result = unit.result;
            ended_at = unit.ended_at;
        }
        ended++;
        if (result && !result->completed()) failed++;
        if (result) last_result = result;
        awake.ask_again_if_refused();  // a login manager that was not there at first may be by now
        if (!unit.device) return;
        client.unit_finished(id, unit_end(unit, request, result));
        tracker.finished(*unit.device, result && result->completed(), ended_at);
        unit.lock = PortLock{};  // here, not whenever its worker's last reference goes
        apply_rules(rule_port(*unit.device), verdict_of(result ? std::optional(result->completed()) : std::nullopt));
    }

    // A unit's end to the line's rules, and what it did to the line to the client and the trace.
    void apply_rules(const std::string& port, UnitVerdict verdict)
    {
        for (const auto& change : rules.unit_ended(port, verdict)) {
            const int running = units.running();
            trace_line_change(change, running);
            client.line_changed(change, running);
        }
    }

    // What ends a station that was not abandoned: its rules, else its units.
    Outcome station_outcome() const
    {
        if (rules.stopped()) return Outcome::line_stopped;
        if (rules.batch_complete()) return Outcome::batch_complete;
        return failed > 0 ? Outcome::failed : Outcome::completed;
    }

    // The run of one unit on a worker of its own. `lock` is its port's, held already.
    void start_unit(const std::optional<HidDeviceRecord>& device, PortLock lock)
    {
        auto unit = new_unit(++last_id, device, std::move(lock));
        unit->choice = choice;
        if (device && (request.mode != ServiceMode::one || !device->port.empty())) unit->choice = following(*device);
        units.add(unit);
        client.unit_started(unit->id, device);
        start_unit_worker(unit, request, client, inbox, watch != nullptr, device.has_value(),
                          request.mode != ServiceMode::one);
    }

    // A unit that another program is flashing: ended at once, as in use.
    void refuse_unit(const HidDeviceRecord& device, const std::string& holder)
    {
        debug_print("HID IAP on", place_name(device), "is being flashed by", holder);
        const auto unit = new_unit(++last_id, device, PortLock());
        client.unit_started(unit->id, device);
        ended++;
        failed++;
        client.unit_finished(unit->id, in_use_end(*unit, request, holder));
    }

    // A stop signal: the client's rule says what it does to the units being flashed; with none, the
    // run ends here. True when the run ends.
    bool stop(os::StopSignal signal, ServiceEnd& end)
    {
        const int now_running = units.running();
        const StopAction action = client.stop_requested(signal, now_running);
        if (now_running == 0) {
            end.signal = signal;
            return true;
        }
        if (action == StopAction::stop_taking_units) stopping = true;
        if (action != StopAction::abandon) return false;
        debug_print("Abandoned by a stop signal: the devices being flashed may be left without working firmware");
        for (const UnitId ended_before : abandon_units(units, request, client)) end_unit(ended_before);
        end.outcome = Outcome::abandoned;
        end.signal = signal;
        return true;
    }

    ServiceEnd ended_as(Outcome outcome)
    {
        ServiceEnd end;
        end.outcome = outcome;
        end.units = ended;
        end.units_failed = failed;
        return end;
    }

    // Before any unit started: a stop signal ends the run at once.
    std::optional<ServiceEnd> stopped_before(const std::vector<os::StopSignal>& signals)
    {
        if (signals.empty()) return std::nullopt;
        ServiceEnd end = ended_as(Outcome::interrupted);
        client.stop_requested(signals.front(), 0);
        end.signal = signals.front();
        return end;
    }

    // Waits for the units there are to end, handling stop signals as the client's rule says.
    std::optional<ServiceEnd> until_units_end()
    {
        while (units.running() > 0) {
            ServiceEnd end = ended_as(Outcome::interrupted);
            for (const auto signal : wait(IDLE_SECONDS))
                if (stop(signal, end)) return end;
        }
        return std::nullopt;
    }

    ServiceEnd run_one()
    {
        choice = {request.ports.empty() ? std::string() : request.ports.front(), request.serial};
        // A port named is held before any device is looked for: another flasher's unit rebooting
        // there is not "no device". A holder that may not open the unit on the port is passed over.
        PortLock lock;
        std::string holder;
        if (!choice.port.empty()) {
            const PortLock::NodeOf node_of = [this] {
                const auto on_port = find_hid_iap_device({choice.port, ""});
                return on_port ? on_port->path : std::string();
            };
            lock = PortLock::take(port_lock_key_of_port(choice.port), &holder, node_of);
            if (!lock.held()) return refused(printable_text(choice.port), holder);
        }
        if (request.wait_seconds > 0)
            if (auto ended = wait_for_device()) return *ended;

        // Which device: with several and no choice, none; a guess could flash a neighbour's unit.
        std::vector<HidDeviceRecord> chosen;
        for (const auto& d : hid_iap_devices())
            if (is_chosen(d, choice)) chosen.push_back(d);
        if (choice.port.empty() && choice.serial.empty() && chosen.size() >= 2) {
            debug_print("Several HID IAP devices and none chosen:", place_names(chosen));
            ServiceEnd end = ended_as(Outcome::ambiguous);
            end.devices = chosen;
            return end;
        }
        if (!choice.serial.empty() && chosen.size() >= 2) client.serial_shared(choice.serial, chosen, chosen.front());

        std::optional<HidDeviceRecord> unit;
        if (!chosen.empty()) {
            unit = chosen.front();
            PortLock device_lock = PortLock::take(port_lock_key(*unit), &holder, [path = unit->path] { return path; });
            if (!device_lock.held()) return refused(place_name(*unit), holder);
            lock = std::move(device_lock);
        }
        start_unit(unit, std::move(lock));
        if (auto stopped = until_units_end()) return *stopped;
        ServiceEnd end = ended_as(last_result ? last_result->outcome : Outcome::failed);
        if (last_result)
            if (const StageResult* failure = last_result->failing_stage()) end.failure = *failure;
        end.stages = stage_ends(request.files, last_result, nullptr);
        return end;
    }

    ServiceEnd refused(const std::string& port, const std::string& holder)
    {
        debug_print("HID IAP on", port, "is being flashed by", holder);
        ServiceEnd end = ended_as(Outcome::in_use);
        end.port = port;
        end.holder = holder;
        return end;
    }

    // Waits up to the request's seconds for the chosen device to be there and open.
    std::optional<ServiceEnd> wait_for_device()
    {
        client.waiting_for_device(request.wait_seconds);
        debug_print("Waiting up to", request.wait_seconds, "s for an HID IAP device...");
        const double began = monotonic_seconds();
        for (;;) {
            switch (probe_hid_iap(choice)) {
                case DeviceProbe::openable:
                    return std::nullopt;
                case DeviceProbe::permission_denied:
                    // Waiting would not help: the device is there, and this user may not open it.
                    debug_print("HID IAP device present but not openable by this user: permission_denied");
                    return failed_before(Outcome::permission_denied);
                case DeviceProbe::absent:
                case DeviceProbe::not_openable:
                case DeviceProbe::other_unit:  // no unit is followed yet: it cannot be another one
                    break;
            }
            const double left = request.wait_seconds - (monotonic_seconds() - began);
            if (left <= 0) return failed_before(Outcome::no_device);
            if (auto stopped = stopped_before(wait(look_within(left), true))) return stopped;
        }
    }

    ServiceEnd failed_before(Outcome outcome)
    {
        debug_print("Stage 1 of", request.facts.size(), "failed:", outcome_word(outcome));
        ServiceEnd end = ended_as(outcome);
        end.failure = StageResult{outcome};
        return end;
    }

    bool wanted(const HidDeviceRecord& device) const
    {
        return request.ports.empty() || std::ranges::find(request.ports, device.port) != request.ports.end();
    }

    // Starts `device`'s unit unless another program holds it; false when it does.
    bool take_unit(const HidDeviceRecord& device)
    {
        std::string holder;
        PortLock lock = PortLock::take(port_lock_key(device), &holder, [path = device.path] { return path; });
        if (!lock.held()) {
            refuse_unit(device, holder);
            return false;
        }
        start_unit(device, std::move(lock));
        return true;
    }

    ServiceEnd run_station()
    {
        // Every device there now (or on the ports named), at once.
        std::vector<HidDeviceRecord> devices;
        const double began = monotonic_seconds();
        for (;;) {
            devices.clear();
            for (const auto& d : hid_iap_devices())
                if (wanted(d)) devices.push_back(d);
            const bool enough = request.ports.empty() ? !devices.empty() : devices.size() >= request.ports.size();
            const double left = request.wait_seconds - (monotonic_seconds() - began);
            if (enough || left <= 0) break;
            if (auto stopped = stopped_before(wait(look_within(left), true))) return *stopped;
        }
        if (devices.empty()) {
            debug_print("No HID IAP device to flash");
            return ended_as(Outcome::no_device);
        }
        // One unit per port: a device that shows two HID interfaces is flashed once.
        std::vector<HidDeviceRecord> waiting;
        std::vector<std::string> seen;
        for (const auto& d : devices) {
            const std::string key = port_lock_key(d);
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            waiting.push_back(d);
        }
        // All at once, as far as the line's rules let them; the rest as units end, until a stop
        // signal.
        bool signalled = false;
        for (;;) {
            if (!signalled) start_admitted(waiting);
            if (units.running() == 0) break;
            ServiceEnd end = ended_as(Outcome::interrupted);
            for (const auto signal : wait(IDLE_SECONDS)) {
                signalled = true;
                if (stop(signal, end)) return end;
            }
        }
        if (!waiting.empty()) debug_print("Not flashed, as the line's rules have it:", place_names(waiting));
        return ended_as(station_outcome());
    }

    // Starts the waiting units that the line's rules admit now, in order; drops those they never will.
    void start_admitted(std::vector<HidDeviceRecord>& waiting)
    {
        for (auto at = waiting.begin(); at != waiting.end();) {
            switch (rules.admit(rule_port(*at), units.running())) {
                case Admission::admitted:
                    take_unit(*at);
                    at = waiting.erase(at);
                    break;
                case Admission::port_set_aside:
                    debug_print("HID IAP on", place_name(*at), "is on a port set aside: not flashed");
                    at = waiting.erase(at);
                    break;
                case Admission::batch_full:    // until a unit being flashed fails
                case Admission::line_stopped:  // for good
                    return;
            }
        }
    }

    // Until stopped: each unit that comes, as it comes.
    ServiceEnd run_continuous()
    {
        if (!watch) {
            ServiceEnd end = ended_as(Outcome::usage);
            end.error = watch_error;
            return end;
        }
        client.waiting_for_units();
        debug_print("Station waiting for units");
        ServiceEnd end;
        double wait_seconds = 0;  // the first look is at once
        for (;;) {
            const auto signals = wait(wait_seconds);
            for (const auto signal : signals)
                if (stop(signal, end)) {
                    if (end.outcome != Outcome::abandoned) debug_print("Station stopped by a stop signal");
                    return finished_as(end);
                }
            if (stopping && units.running() == 0) {
                debug_print("Station stopped by a stop signal");
                return finished_as(end);
            }
            if (!rules.taking_units() && units.running() == 0) {
                debug_print(rules.stopped() ? "Station stopped by its line rules"
                                            : "Station ended: its batch is complete");
                return finished_as(end);
            }
            if (!stopping && rules.taking_units()) {
                const double now = monotonic_seconds();
                const PortTracker::Look found =
                    tracker.look(enumerate_hid_devices(), os::usb_ports_in_use(), std::exchange(places, {}), now);
                for (const auto& d : found.start) {
                    if (!wanted(d)) {
                        tracker.finished(d, false, now);  // never this station's: left alone
                        continue;
                    }
                    switch (rules.admit(rule_port(d), units.running())) {
                        case Admission::admitted:
                            debug_print("Unit plugged in on", place_name(d));
                            if (!take_unit(d)) tracker.held_elsewhere(d);  // another program is flashing it
                            break;
                        case Admission::port_set_aside:
                            debug_print("Unit plugged in on", place_name(d), "- its port is set aside: not flashed");
                            tracker.finished(d, false, now);  // left alone until it is unplugged
                            break;
                        case Admission::batch_full:
                        case Admission::line_stopped:
                            debug_print("Unit plugged in on", place_name(d),
                                        "waits: the units being flashed may complete the batch");
                            tracker.passed_over(d);  // looked at again as units end
                            break;
                    }
                }
                for (const auto& d : found.not_told_apart) {
                    if (!wanted(d)) continue;
                    debug_print(
                        "A unit with no serial number is in HID IAP on", place_name(d),
                        "after the last one "
                        "there completed: it cannot be told from it, and is not flashed; unplug it to flash it");
                    client.unit_not_told_apart(d);
                }
            }
            places.clear();
            wait_seconds = IDLE_SECONDS;
            if (const auto deadline = tracker.next_deadline())
                wait_seconds = std::min(wait_seconds, std::max(*deadline - monotonic_seconds(), 0.0) + 0.05);
        }
    }

    ServiceEnd finished_as(ServiceEnd end)
    {
        end.units = ended;
        end.units_failed = failed;
        if (end.outcome != Outcome::abandoned) end.outcome = station_outcome();
        return end;
    }

    const ServiceRequest& request;
    ServiceClient& client;
    ServiceInbox& inbox;
    PortTracker tracker;
    LineRules rules;
    os::StayAwake awake;
    std::unique_ptr<os::DeviceWatch> watch;
    std::error_code watch_error;
    DeviceChoice choice;
    UnitRegistry units;
    std::vector<os::PlaceEvent> places;  // devices that came and went since the last look
    UnitId last_id = 0;
    int ended = 0;
    int failed = 0;
    std::optional<RunResult> last_result;
    bool stopping = false;  // no new units: the running ones finish
};

}  // namespace

ServiceEnd run_service(const ServiceRequest& request, ServiceClient& client, ServiceInbox& inbox)
{
    Service service(request, client, inbox);
    return service.run();
}
