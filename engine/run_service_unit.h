// One unit of halvex-flash's run, from the service's admission to its record: the device it is and
// how it is followed through its reboots, the lock that holds it, its worker's run with what it has
// done so far, and its end. The run service admits units and takes in their ends; everything a
// unit's own life needs is here.
#pragma once

#include "engine/clock.h"
#include "engine/port_lock.h"
#include "engine/run_service.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// What a unit's run has done so far, for the record of a unit abandoned mid-run.
struct UnitSoFar {
    std::mutex mutex;
    std::vector<std::pair<StageInfo, StageResult>> finished;  // the stages that ended, by stage, as last tried
    std::optional<StageInfo> running;                         // the stage being flashed
    Progress progress;                                        // of its image
};

struct Unit {
    UnitId id = 0;
    std::optional<HidDeviceRecord> device;  // none: a run with no device, whose first stage finds none
    DeviceChoice choice;                    // how its stages and waits follow it
    PortLock lock;
    Wakeup wakeup;                         // a device came or went where it is
    std::atomic<long long> departures{0};  // devices heard leaving where it is
    long long departures_at_stage = 0;     // as the stage being flashed began (its worker's)
    std::chrono::system_clock::time_point start;
    double started_at = 0;  // real_seconds()
    UnitSoFar so_far;
    std::mutex mutex;  // the three below
    bool finished = false;
    std::optional<RunResult> result;
    double ended_at = 0;     // on the engine's clock
    bool collected = false;  // the service's thread has taken in its end
    // Joined as its end is taken in. Threads are not left to end detached while the next unit's
    // starts: mingw-w64's threads library then loses the new thread now and then, and its unit
    // never runs. A unit abandoned to a stop signal lets its worker go.
    std::thread worker;
    Unit() = default;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit()
    {
        if (worker.joinable()) worker.detach();
    }
};

// The units of a run by their ids, from their start until their end is taken in: the service's
// thread adds and forgets them, the device watch's thread looks at them too.
class UnitRegistry {
public:
    void add(const std::shared_ptr<Unit>& unit);
    void forget(UnitId id);
    std::shared_ptr<Unit> find(UnitId id) const;
    std::vector<std::shared_ptr<Unit>> all() const;
    // Units whose end has not been taken in: a worker that has just ended counts until its message
    // is read.
    int running() const;

private:
    mutable std::mutex mutex;
    std::map<UnitId, std::shared_ptr<Unit>> units;
};

// Its end taken in: out of the registry, its worker joined. On the service's thread.
void collect(UnitRegistry& units, Unit& unit);

// A unit that starts now on `device`.
std::shared_ptr<Unit> new_unit(UnitId id, const std::optional<HidDeviceRecord>& device, PortLock lock);

// Whether an event at `place` may be the unit's: a unit on no port cannot be told by the place of
// an event, so every event may be its. A departure counts against a retry of a unit that cannot be
// told from another.
bool hears(Unit& unit, const os::PlaceEvent& event);

// Starts the unit's run of `request`'s stages on a worker of its own, telling `client` of each
// step and posting its end to `inbox`. `events`: the system tells of devices coming and going;
// `locked`: the unit holds its port's lock already.
void start_unit_worker(const std::shared_ptr<Unit>& unit, const ServiceRequest& request, ServiceClient& client,
                       ServiceInbox& inbox, bool events, bool locked, bool prefixed);

// The unit's end as its run left it, or, `abandoned`, as it stood when a second stop signal came.
UnitEnd unit_end(Unit& unit, const ServiceRequest& request, const std::optional<RunResult>& result,
                 bool abandoned = false);

// The end of a unit that another program (`holder`) is flashing: in use, at once.
UnitEnd in_use_end(Unit& unit, const ServiceRequest& request, const std::string& holder);

// A second stop signal: every unit whose end is not taken in yet is left where it stands, its end
// told to `client` as it stood (a unit's worker may still be writing into its device: nobody hears
// of it again). The units that had ended before the signal, for their ends to be taken in as they are.
std::vector<UnitId> abandon_units(UnitRegistry& units, const ServiceRequest& request, ServiceClient& client);

// Every named image's stage, as a run left it (`result`), as it stood when it was abandoned
// (`so_far`), or as it never began.
std::vector<StageEnd> stage_ends(const FileList& files, const std::optional<RunResult>& result,
                                 UnitSoFar* so_far = nullptr);
