// A station's first passes, as --metrics and the web board count them: a unit is its serial
// number's first pass at the station unless the station flashed that serial number before; a
// unit without a serial number is a first pass of its own; a unit another program was flashing
// (in_use) is no attempt of the station's. A first pass passed when its unit completed at its
// first attempt.
#pragma once

#include "engine/run_events.h"

#include <deque>
#include <string>
#include <unordered_set>

class FirstPasses {
public:
    enum class Pass { not_first, passed, failed };

    // What `unit` is, remembering its serial number. Not thread-safe: its owner locks.
    Pass take(const UnitRecord& unit);

private:
    // The serial numbers flashed recently. Bounded, so that a line running for a year keeps a few
    // megabytes at most.
    bool seen_before(const std::string& serial);

    std::unordered_set<std::string> serials;
    std::deque<std::string> serial_order;
};
