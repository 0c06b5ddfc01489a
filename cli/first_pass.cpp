#include "cli/first_pass.h"

namespace {

// The serial numbers a station remembers, in memory alone: after a restart a retest counts as a
// first pass again, as the first-pass series' help says.
constexpr std::size_t REMEMBERED_SERIALS = 100000;

}  // namespace

bool FirstPasses::seen_before(const std::string& serial)
{
    if (serials.contains(serial)) return true;
    serials.insert(serial);
    serial_order.push_back(serial);
    if (serial_order.size() > REMEMBERED_SERIALS) {
        serials.erase(serial_order.front());
        serial_order.pop_front();
    }
    return false;
}

FirstPasses::Pass FirstPasses::take(const UnitRecord& unit)
{
    if (unit.outcome == Outcome::in_use) return Pass::not_first;
    // A unit without a serial number cannot be a retest that anyone could tell.
    if (unit.serial && !unit.serial->empty() && seen_before(*unit.serial)) return Pass::not_first;
    return unit.completed() && unit.attempts == 1 ? Pass::passed : Pass::failed;
}
