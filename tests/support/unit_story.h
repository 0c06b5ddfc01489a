// A unit's life told as short lines, as both the run service's client and halvex-flash's sinks hear
// it ("start", "stage 1 of 2, 3000 bytes", "end 1 completed 2/2 frames", "unit completed [complete
// complete]"), and a table of test devices with the lines each unit must give.
#pragma once

#include "tests/fake_hid/fake_hid.h"

#include "engine/run_service_client.h"
#include "outcomes/outcome_table.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The lines of each unit, by its id. Thread-safe: each unit's worker tells its own.
class UnitStory {
public:
    void started(UnitId unit, const std::string& port);
    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes);
    void progress(UnitId unit, const Progress& progress);  // a progress that goes back fails the test
    void stage_finished(UnitId unit, const StageInfo& stage, const StageResult& result);
    void stage_retried(UnitId unit, const StageInfo& next, const StageResult& failed);
    void stage_not_retried(UnitId unit, const StageInfo& stage, const StageResult& failed);
    void status(UnitId unit, const Status& status);
    // Also checks that the record names the unit's port and has a failure where it failed.
    void finished(UnitId unit, const UnitEnd& end);

    std::map<UnitId, std::vector<std::string>> lines() const;
    std::map<UnitId, std::string> ports() const;
    std::string port_of(UnitId unit) const;

private:
    mutable std::mutex mutex;
    std::map<UnitId, std::vector<std::string>> told;
    std::map<UnitId, std::vector<std::string>> statuses;
    std::map<UnitId, std::string> port;
    std::map<UnitId, Progress> last_progress;
};

std::string joined(const std::vector<std::string>& lines);

struct Scenario {
    const char* name;
    std::function<void(fake_hid::DeviceScript&)> script;
    std::vector<std::string> heard;  // what the unit's client hears, in order
    int stages_received;             // stages the device saw start
    // Another unit that takes the unit's place on its port, which must be sent nothing: the unit is
    // unplugged and the newcomer plugged in as the unit's first wait for its device begins
    // (`at_first_wait`), or as the newcomer's script says.
    std::function<void(fake_hid::DeviceScript&)> newcomer = nullptr;
    bool at_first_wait = false;
    int retries = 0;
};

void no_serial(fake_hid::DeviceScript& s);

// A system that tells of no devices coming and going.
std::unique_ptr<os::DeviceWatch> no_watch(os::DeviceChanged, std::error_code& error);

// Units flashing two images: 3000 bytes (2 frames) and 7100 bytes (4 frames).
const std::vector<Scenario>& scenarios();

// The scenario's newcomer on `port`, in the place of the device numbered `unit_device`: plugged in
// at once (to arrive when its script says), or, through `on_status`, as that unit's first wait for
// its device begins. It comes after the run's `devices`, so that is its number; -1 when the
// scenario has none.
using StatusHook = std::function<void(UnitId, const Status&)>;
int swap_in(const Scenario& scenario, const std::string& port, int unit_device, int devices, const UnitStory& story,
            StatusHook& on_status);

// A scenario's name as a test's name.
std::string scenario_test_name(int index);
