// A station's line rules, each off unless asked for: a batch of K passed units ends the station,
// N failed units in a row across the station stop it, and a port whose last M units failed is set
// aside until the station restarts. The run service tells the rules each unit's end and asks them
// before it admits a unit; what an end did to the line comes back typed, for the client to word.
#pragma once

#include "engine/hid_iap.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

struct LineRuleLimits {
    int batch = 0;                // --batch: K passed units end the station; 0: no batch
    int stop_after_failures = 0;  // --stop-after-failures: N failed units in a row stop it; 0: never
    int set_aside_after = 0;      // --set-aside-port: a port whose last M units failed is set aside; 0: never
};

// How a unit ended as the rules count it. A unit another program was flashing (in_use) or one a
// stop signal abandoned is no attempt of the station's: it counts neither way.
enum class UnitVerdict { passed, failed, not_counted };

// What a unit's end did to the line.
struct LineChange {
    enum class Kind {
        port_set_aside,     // `port`'s last `count` units failed: no unit on it is flashed until the station restarts
        failures_in_a_row,  // `count` units failed in a row: the station takes no new units
        batch_complete,     // `count` units passed: the station's batch is done
    };
    Kind kind = Kind::failures_in_a_row;
    std::string port;  // port_set_aside: the port, as the unit's record gives it
    int count = 0;
};

// A unit's port as the rules and its record know it: its USB port, or its node where it has none.
std::string rule_port(const HidDeviceRecord& device);
// How a unit's end counts: `completed` as its run ended; none, a unit not seen through.
UnitVerdict verdict_of(std::optional<bool> completed);

// Whether a unit may be started now, and if not, why.
enum class Admission {
    admitted,
    port_set_aside,  // its port is set aside
    batch_full,      // passed and running units make the batch already
    line_stopped,    // failures in a row stopped the line
};

class LineRules {
public:
    explicit LineRules(LineRuleLimits limits) : limits(limits) {}

    // A unit on `port` (its USB port, or its node where it has none), while `running` units are
    // being flashed.
    Admission admit(const std::string& port, int running) const;
    // The unit on `port` has ended so; what that did to the line, the port's change first.
    std::vector<LineChange> unit_ended(const std::string& port, UnitVerdict verdict);

    // Neither stopped nor its batch complete: units may still be started.
    bool taking_units() const { return !stopped() && !batch_complete(); }
    bool stopped() const { return line_stopped; }
    bool batch_complete() const { return limits.batch > 0 && passed >= limits.batch; }

private:
    LineRuleLimits limits;
    int passed = 0;
    int failures_in_a_row = 0;  // across the station, since its last pass
    bool line_stopped = false;
    struct Port {
        int failures_in_a_row = 0;
        bool set_aside = false;
    };
    std::map<std::string, Port> ports;
};

// What the rules decided, in the trace's words, with `running` units still being flashed.
void trace_line_change(const LineChange& change, int running);
